// The cases a CI gate relies on, through the real binary: each one a success
// that once meant nothing (or a run that never ended), with the figure it gave
// before it was mended. One table, filled by area from the files beside this one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace clitest {

struct GateCase {
  std::string name;    // a test name: letters, digits and underscores
  std::string before;  // what flashupd did before, for the failure message
  std::function<void(const ScratchDir&)> check;  // runs flashupd in the scratch directory and asserts
};

std::vector<GateCase> verdict_gate_cases();    // the fault matrix, power cuts that never come, seeds
std::vector<GateCase> inspect_gate_cases();    // inspect's status, the code segment's flags
std::vector<GateCase> budget_gate_cases();     // the simulated-time budget
std::vector<GateCase> debugger_gate_cases();   // signals while debugging, watchpoints on devices
std::vector<GateCase> trace_gate_cases();      // diagnostic outputs kept on a signal

}  // namespace clitest
