// Runs the one table of gate cases; each area's rows come from its own file.
#include <gtest/gtest.h>

#include "gate_cases.h"

namespace clitest {
namespace {

std::vector<GateCase> all_gate_cases() {
  std::vector<GateCase> all;
  for (auto rows : {verdict_gate_cases, inspect_gate_cases, budget_gate_cases, debugger_gate_cases, trace_gate_cases})
    for (GateCase& c : rows()) all.push_back(std::move(c));
  return all;
}

}  // namespace

// A failing row is named by what it checks, not shown as bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

namespace {

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, HoldsWhereItOnceMeantNothing) {
  const GateCase& c = GetParam();
  SCOPED_TRACE("before: " + c.before);
  ScratchDir dir;
  c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Gate, ::testing::ValuesIn(all_gate_cases()),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace clitest
