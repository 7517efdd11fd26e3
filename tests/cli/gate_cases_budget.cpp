#include "gate_cases.h"

namespace clitest {

std::vector<GateCase> budget_gate_cases() { return {}; }

}  // namespace clitest
