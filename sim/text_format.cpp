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

}  // namespace sim
