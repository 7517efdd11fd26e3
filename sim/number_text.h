// Numbers written as text, by whoever gives the board its settings: decimal, or
// hexadecimal after 0x; the whole text, nothing around it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct NumberText {
  enum Status : uint8_t { kNumber, kNotANumber, kTooLarge };
  Status status;
  uint64_t value;  // with kNumber
};

NumberText read_number(const std::string& text, uint64_t max = UINT64_MAX);

}  // namespace sim
