/*
 * Builds short strings with printf conversions; the hexadecimal and seconds helpers only choose a
 * format and pass through text_format.
 */
#include "sim/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

std::string text_format(const char* format, ...) {
  // Room for 255 characters and the terminator: vsnprintf cuts longer text there.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string hex_width(uint64_t value, int digits, HexCase letters) {
  return text_format(letters == HexCase::kUpper ? "0x%0*llX" : "0x%0*llx", digits,
                     static_cast<unsigned long long>(value));
}

// Width 1 adds no padding, so 0 gives "0x0".
std::string hex(uint64_t value) { return hex_width(value, 1, HexCase::kLower); }

std::string hex32(uint32_t value) { return hex_width(value, 8); }

std::string seconds(uint64_t ns, int decimals) {
  return text_format("%.*f s", decimals, static_cast<double>(ns) / 1e9);
}

}  // namespace sim
