/*
 * Formats through one 256-byte stack buffer, so a result holds at most 255 characters and longer
 * text is cut; both number helpers go through it.
 */
#include "sim/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

std::string text_format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string hex(uint64_t value) { return text_format("0x%llx", static_cast<unsigned long long>(value)); }

std::string hex32(uint32_t value) { return text_format("0x%08X", value); }

}  // namespace sim
