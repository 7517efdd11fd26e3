#include "gate_cases.h"

namespace clitest {

std::vector<GateCase> verdict_gate_cases() { return {}; }

}  // namespace clitest
