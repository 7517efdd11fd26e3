// Numbers written as text, by whoever gives the board or the tools their settings:
// decimal, or hexadecimal after 0x; the whole text, nothing around it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct NumberText {
  enum Status : uint8_t { kNumber, kNotANumber, kTooLarge };
  Status status;
  uint64_t value;  // with kNumber
};

// Decimal only, for numbers whose format a convention outside fixes (a port, seconds
// since the epoch).
enum class Digits : uint8_t { kDecimalOrHex, kDecimal };

NumberText read_number(const std::string& text, uint64_t max = UINT64_MAX,
                       Digits digits = Digits::kDecimalOrHex);

}  // namespace sim
