// A refusal of the command line: the message goes to standard error and the
// program ends with the status it carries (2 for usage errors and refusals).
// The message is escaped where it is printed (escaped_text), so file names and
// bytes of the inputs go into it as they are, not escaped a second time.
#pragma once

#include <stdexcept>
#include <string>

namespace flashupd {

inline constexpr int kExitUsage = 2;

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int status = kExitUsage)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace flashupd
