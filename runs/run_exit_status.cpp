#include "runs/run_exit_status.h"

#include "runs/execute_run.h"

namespace flashupd {

int exit_status(sim::Outcome outcome) {
  if (outcome_completes(outcome)) return 0;
  switch (outcome) {
    case sim::Outcome::kFatalAlert:
    case sim::Outcome::kWaitForever:
    case sim::Outcome::kPowerCut:
      return kExitStopped;
    default:
      return kExitBroken;
  }
}

}  // namespace flashupd
