// printf-style formatting into a std::string, for the board's messages, and the
// one way the host tools print numbers in hexadecimal and simulated times.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

std::string text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Hexadecimal --------------------------------------------------------------
// "0x" and at least `digits` digits, upper case: hex_width(0x1A000, 6) is
// "0x01A000", a register word hex_width(0x80, 4) "0x0080". Lower case is kept
// where a form has always printed it and its readers rely on the text (the
// run's notes, error messages, the tables of inspect, the run's summary).
enum class HexCase { kUpper, kLower };
std::string hex_width(uint64_t value, int digits, HexCase letters = HexCase::kUpper);

// An offset or size in a message: "0x1a000".
std::string hex(uint64_t value);
// A 32-bit word or address in full: "0x0001A000".
std::string hex32(uint32_t value);

// ---- Simulated time -----------------------------------------------------------
// Nanoseconds as seconds with `decimals` places: "12.345678 s".
std::string seconds(uint64_t ns, int decimals = 6);

}  // namespace sim
