#include "gate_cases.h"

namespace clitest {

std::vector<GateCase> debugger_gate_cases() { return {}; }

}  // namespace clitest
