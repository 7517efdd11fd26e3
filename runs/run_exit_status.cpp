#include "runs/run_exit_status.h"

namespace flashupd {

int exit_status(sim::Outcome outcome) {
  switch (outcome) {
    case sim::Outcome::kReturned:
    case sim::Outcome::kReset:
    case sim::Outcome::kStatusLoop:
      return 0;
    case sim::Outcome::kFatalAlert:
    case sim::Outcome::kWaitForever:
    case sim::Outcome::kPowerCut:
      return kExitStopped;
    default:
      return kExitBroken;
  }
}

}  // namespace flashupd
