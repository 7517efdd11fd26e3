// printf-style formatting into a std::string, for the board's messages.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

std::string text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Numbers as the messages write them: "0x1a000", and a 32-bit word or address
// in full, "0x0001A000".
std::string hex(uint64_t value);
std::string hex32(uint32_t value);

}  // namespace sim
