// A prepared run made on its engine.
#pragma once

#include <functional>
#include <string>

#include "runs/prepare_run.h"
#include "sim/run.h"

namespace flashupd {

// What a run under a debugger needs from the program around it.
struct DebuggerSide {
  std::function<void(const std::string& line)> tell;  // a line for the user, at once
  std::function<int(sim::Outcome)> exit_status;       // the status the debugger is told the program ends with
};

// With run.coverage, the blocks that ran are added to it. Throws RunRefusal when
// the loader cannot place the image (nothing ran) or the debugger's address
// cannot be listened on.
sim::RunResult execute_run(const PreparedRun& run, const DebuggerSide& side = {});

// Whether the update ended as a finished one does: a return to the loader, a
// board reset or the status loop (the program's exit status 0).
bool outcome_completes(sim::Outcome outcome);

}  // namespace flashupd
