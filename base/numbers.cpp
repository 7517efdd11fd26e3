#include "base/numbers.h"

#include "base/cli_error.h"
#include "sim/number_text.h"

namespace flashupd {

uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max) {
  const sim::NumberText n = sim::read_number(text, max);
  if (n.status == sim::NumberText::kNotANumber)
    throw CliError(option + ": not a number: '" + text + "' (decimal or 0x hexadecimal)");
  if (n.status == sim::NumberText::kTooLarge)
    throw CliError(option + ": " + text + " is out of range (at most " + std::to_string(max) + ")");
  return n.value;
}

}  // namespace flashupd
