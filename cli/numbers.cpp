/*
 * Converts the text of a command-line option to a number, throwing CliError with the option's name
 * for anything malformed or above the caller's limit.
 */
#include "cli/numbers.h"

#include <cerrno>
#include <cstdlib>

#include "cli/cli_error.h"

namespace flashupd {

uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max) {
  // A bare "0x" is too short to count as hexadecimal and fails the digit check below.
  bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hexadecimal ? text.substr(2) : text;
  const char* allowed = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
  // strtoull itself would accept leading blanks and a sign, and wrap "-1" to a huge value.
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
    throw CliError(option + ": not a number: '" + text + "' (decimal or 0x hexadecimal)");
  // Overflow shows only in errno, which strtoull never clears.
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
  if (errno == ERANGE || v > max)
    throw CliError(option + ": " + text + " is out of range (at most " + std::to_string(max) + ")");
  return v;
}

}  // namespace flashupd
