#include "gate_cases.h"

namespace clitest {

std::vector<GateCase> inspect_gate_cases() { return {}; }

}  // namespace clitest
