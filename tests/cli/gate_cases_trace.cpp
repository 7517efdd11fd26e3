#include "gate_cases.h"

namespace clitest {

std::vector<GateCase> trace_gate_cases() { return {}; }

}  // namespace clitest
