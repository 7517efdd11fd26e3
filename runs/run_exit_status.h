// The status a run's outcome ends the program with: the one reading of an outcome
// as success, a stop or a broken run, for run, the sweep and the fault matrix alike.
#pragma once

#include "sim/run.h"

namespace flashupd {

inline constexpr int kExitStopped = 1;  // fatal alert, endless wait, power cut
inline constexpr int kExitBroken = 3;   // timeout, bus error, firmware fault

int exit_status(sim::Outcome outcome);

}  // namespace flashupd
