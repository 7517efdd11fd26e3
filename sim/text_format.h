// printf-style formatting into a std::string, for the board's messages.
#pragma once

#include <string>

namespace sim {

std::string text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
