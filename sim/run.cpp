/*
 * Puts a run's outcome into words, with the details after a colon when there are any.
 */
#include "sim/run.h"

namespace sim {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReturned:
      return "returned";
    case Outcome::kReset:
      return "reset";
    case Outcome::kStatusLoop:
      return "status-loop";
    case Outcome::kFatalAlert:
      return "fatal-alert";
    case Outcome::kWaitForever:
      return "wait-forever";
    case Outcome::kPowerCut:
      return "power-cut";
    case Outcome::kTimeout:
      return "timeout";
    case Outcome::kBusError:
      return "bus-error";
    case Outcome::kFirmwareFault:
      return "firmware-fault";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  // The switch has no default, so that a compiler can warn of an outcome without a name; only a
  // value outside the enum gets here.
  return "?";
}

std::string ended_text(Outcome outcome, const std::string& details) {
  return std::string(outcome_name(outcome)) + (details.empty() ? "" : ": " + details);
}

}  // namespace sim
