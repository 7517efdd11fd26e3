// The ARM engine's tests run on every CPU behind it: dynarmic, and Unicorn as the
// reference for the ARM926's own behaviour.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "emu/arm_cpu.h"

namespace emu_test {

inline auto all_cpus() { return testing::Values(emu::CpuKind::kDynarmic, emu::CpuKind::kUnicorn); }

inline std::string cpu_param_name(const testing::TestParamInfo<emu::CpuKind>& info) {
  return emu::cpu_name(info.param);
}

// For a table of cases on every CPU: "dynarmic_name", "unicorn_name".
template <typename Case>
std::string cpu_case_name(const testing::TestParamInfo<std::tuple<emu::CpuKind, Case>>& info) {
  return std::string(emu::cpu_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

}  // namespace emu_test
