// Numbers on the command line: decimal, or hexadecimal with 0x.
#pragma once

#include <cstdint>
#include <string>

namespace flashupd {

// Throws CliError naming the option when text is not a number that fits max.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max = UINT64_MAX);

}  // namespace flashupd
