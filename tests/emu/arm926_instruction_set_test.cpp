// The instruction set of the ARM926 (ARMv5TE) on every CPU: what it has runs, what
// later architectures added or no coprocessor of this CPU answers is an undefined
// instruction at its own pc, and nothing ends the host process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cpu_param.h"
#include "emu/arm_engine.h"
#include "snippet_image.h"

namespace {

using emu::CpuKind;
using emu_test::all_cpus;
using emu_test::cpu_case_name;
using emu_test::cpu_param_name;
using emu_test::kBxLr;
using emu_test::run_snippet;
using sim::Outcome;

constexpr uint32_t kMovR0One = 0xE3A00001;  // mov r0, #1

// Thumb code from 0x70000C: the ARM lead-in keeps lr in r4 and switches state; the
// Thumb code returns with bx r4.
std::vector<uint32_t> thumb(const std::vector<uint16_t>& halves) {
  std::vector<uint32_t> words = {0xE1A0400E /* mov r4, lr */, 0xE28F2001 /* add r2, pc, #1 */,
                                 0xE12FFF12 /* bx r2 */};
  for (size_t i = 0; i < halves.size(); i += 2) {
    uint32_t high = i + 1 < halves.size() ? halves[i + 1] : 0x46C0;  // mov r8, r8
    words.push_back(halves[i] | high << 16);
  }
  return words;
}

struct RunsCase {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t r0;  // what the snippet returns
  friend void PrintTo(const RunsCase& c, std::ostream* out) { *out << c.name; }
};

class Arm926Runs : public testing::TestWithParam<std::tuple<CpuKind, RunsCase>> {};

TEST_P(Arm926Runs, ReturnsItsResult) {
  const auto& [cpu, c] = GetParam();
  sim::RunResult r = run_snippet(cpu, c.words);
  ASSERT_EQ(r.outcome, Outcome::kReturned) << r.details;
  EXPECT_EQ(static_cast<uint32_t>(r.returnValue), c.r0);
}

INSTANTIATE_TEST_SUITE_P(
    V5te, Arm926Runs,
    testing::Combine(
        all_cpus(),
        testing::Values(
            RunsCase{"clz", {0xE3A0160F /* mov r1, #0x00F00000 */, 0xE16F0F11 /* clz r0, r1 */, kBxLr}, 8},
            RunsCase{"qadd_saturates",
                     {0xE3E01102 /* mvn r1, #0x80000000 */, 0xE3A02001 /* mov r2, #1 */,
                      0xE1020051 /* qadd r0, r1, r2 */, kBxLr},
                     0x7FFFFFFF},
            RunsCase{"smulbb",
                     {0xE3A01003 /* mov r1, #3 */, 0xE3E02001 /* mvn r2, #1 */,
                      0xE1600281 /* smulbb r0, r1, r2 */, kBxLr},
                     static_cast<uint32_t>(-6)},
            RunsCase{"strd_ldrd",
                     {0xE3A02005 /* mov r2, #5 */, 0xE3A03007 /* mov r3, #7 */,
                      0xE14D20F8 /* strd r2, [sp, #-8] */, 0xE14D00D8 /* ldrd r0, [sp, #-8] */,
                      0xE0800001 /* add r0, r0, r1 */, kBxLr},
                     12},
            RunsCase{"blx_register",
                     {0xE1A0400E /* mov r4, lr */, 0xE28F3004 /* add r3, pc, #4 */, 0xE12FFF33 /* blx r3 */,
                      0xE12FFF14 /* bx r4 */, 0xE3A00009 /* mov r0, #9 */, kBxLr},
                     9},
            RunsCase{"pld", {0xF5D0F000 /* pld [r0] */, kMovR0One, kBxLr}, 1},
            RunsCase{
                "swp",
                {0xE3A01004 /* mov r1, #4 */, 0xE24D2010 /* sub r2, sp, #16 */, 0xE5821000 /* str r1, [r2] */,
                 0xE3A03006 /* mov r3, #6 */, 0xE1020093 /* swp r0, r3, [r2] */, kBxLr},
                4},
            RunsCase{"umull",
                     {0xE3A02801 /* mov r2, #0x10000 */, 0xE0810292 /* umull r0, r1, r2, r2 */,
                      0xE1A00001 /* mov r0, r1 */, kBxLr},
                     1},
            RunsCase{"mrs_supervisor_mode",
                     {0xE10F0000 /* mrs r0, cpsr */, 0xE200001F /* and r0, r0, #0x1F */, kBxLr},
                     0x13},
            RunsCase{"cp15_main_id", {0xEE100F10 /* mrc p15, 0, r0, c0, c0, 0 */, kBxLr}, 0x41069265},
            RunsCase{"cp15_cache_type", {0xEE100F30 /* mrc p15, 0, r0, c0, c0, 1 */, kBxLr}, 0x01DD20D2},
            RunsCase{
                "cp15_control_written_and_read_back",
                {0xEE110F10 /* mrc p15, 0, r0, c1, c0, 0 */, 0xE3800A01 /* orr r0, r0, #0x1000 */,
                 0xEE010F10 /* mcr p15, 0, r0, c1, c0, 0 */, 0xE3A00000 /* mov r0, #0 */,
                 0xEE110F10 /* mrc p15, 0, r0, c1, c0, 0 */, 0xE2000A01 /* and r0, r0, #0x1000 */, kBxLr},
                0x1000},
            RunsCase{"thumb", thumb({0x2005 /* movs r0, #5 */, 0x4720 /* bx r4 */}), 5},
            RunsCase{"thumb_bl_pair",
                     thumb({0xF000, 0xF802 /* bl +4 */, 0x4720 /* bx r4 */, 0x46C0 /* nop */,
                            0x2007 /* movs r0, #7 */, 0x4770 /* bx lr */}),
                     7})),
    cpu_case_name<RunsCase>);

struct FaultCase {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t pc;  // of the undefined instruction
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

// In ARM state the instruction comes second, at 0x700004.
FaultCase arm(const char* name, uint32_t word) {
  return FaultCase{name, {kMovR0One, word, kBxLr}, 0x00700004};
}

class Arm926Undefined : public testing::TestWithParam<std::tuple<CpuKind, FaultCase>> {};

TEST_P(Arm926Undefined, FaultsAtItsPc) {
  const auto& [cpu, c] = GetParam();
  sim::RunResult r = run_snippet(cpu, c.words);
  ASSERT_EQ(r.outcome, Outcome::kFirmwareFault) << r.details;
  char expected[64];
  std::snprintf(expected, sizeof expected, "undefined instruction at pc 0x%08X:", c.pc);
  EXPECT_EQ(r.details.substr(0, std::strlen(expected)), expected) << r.details;
}

INSTANTIATE_TEST_SUITE_P(
    LaterArchitectures, Arm926Undefined,
    testing::Combine(
        all_cpus(),
        testing::Values(arm("rev", 0xE6BF0F30), arm("ldrex", 0xE19D0F9F), arm("strex", 0xE18D0F91),
                        arm("cpsid", 0xF10C0080), arm("setend", 0xF1010200), arm("uxtb", 0xE6EF0070),
                        arm("sxth", 0xE6BF0070), arm("movw", 0xE3000001), arm("movt", 0xE3400001),
                        arm("umaal", 0xE0410392), arm("sel", 0xE6810FB2), arm("ssat", 0xE6A70011),
                        arm("pkhbt", 0xE6810012), arm("srs", 0xF96D0513), arm("rfe", 0xF8BD0A00),
                        arm("clrex", 0xF57FF01F), arm("dmb", 0xF57FF05F), arm("mls", 0xE0603291),
                        FaultCase{"thumb_rev", thumb({0xBA00 /* rev r0, r0 */, 0x4720}), 0x0070000C},
                        FaultCase{"thumb_uxtb", thumb({0xB2C0 /* uxtb r0, r0 */, 0x4720}), 0x0070000C},
                        FaultCase{"thumb_cpsid", thumb({0x2001, 0xB672 /* cpsid i */, 0x4720}), 0x0070000E},
                        FaultCase{"thumb_sxth", thumb({0xB200 /* sxth r0, r0 */, 0x4720}), 0x0070000C})),
    cpu_case_name<FaultCase>);

// Coprocessors the ARM926 does not have, and cp15 operations it does not take.
INSTANTIATE_TEST_SUITE_P(
    Coprocessors, Arm926Undefined,
    testing::Combine(all_cpus(), testing::Values(arm("mrc_p13", 0xEE100D10), arm("mcr_p7", 0xEE000710),
                                                 arm("cdp_p3", 0xEE000300), arm("ldc_p5", 0xED9D0500),
                                                 arm("stc_p5", 0xED8D0500), arm("mcrr_p15", 0xEC410F07),
                                                 arm("cdp_p15", 0xEE000F00), arm("ldc_p15", 0xED9D0F00))),
    cpu_case_name<FaultCase>);

// Where the reference emulator is more lenient than the ARM926: it runs cbz and
// it in Thumb state, reads cp14 and takes every cp15 cache operation. The
// recompiler's CPU keeps to the ARM926's own instruction set and to the cp15
// registers a bare-metal start-up needs.
INSTANTIATE_TEST_SUITE_P(
    Strict, Arm926Undefined,
    testing::Combine(
        testing::Values(CpuKind::kDynarmic),
        testing::Values(FaultCase{"thumb_cbz", thumb({0xB100 /* cbz r0, . + 4 */, 0x4720}), 0x0070000C},
                        FaultCase{"thumb_it", thumb({0xBF08 /* it eq */, 0x2001, 0x4720}), 0x0070000C},
                        FaultCase{"thumb2_mov_w", thumb({0xF04F, 0x0001 /* mov.w r0, #1 */, 0x4720}),
                                  0x0070000C},
                        arm("mrc_p14", 0xEE100E10),
                        arm("cp15_cache_operation", 0xEE070F17 /* mcr p15, 0, r0, c7, c7, 0 */))),
    cpu_case_name<FaultCase>);

// A read whose value goes unused still reaches the device: a delay loop that
// discards its timer reads, and two status reads in a row.
class DeviceReads : public testing::TestWithParam<CpuKind> {};

TEST_P(DeviceReads, EveryReadReachesTheDevice) {
  sim::RunResult loop =
      run_snippet(GetParam(), {0xE59F1018 /* ldr r1, =0xA0900084 */, 0xE3A02FFA /* mov r2, #1000 */,
                               0xE5913000 /* ldr r3, [r1] */, 0xE5913000 /* ldr r3, [r1] */,
                               0xE2522001 /* subs r2, r2, #1 */, 0x1AFFFFFB /* bne . - 12 */,
                               0xE3A00000 /* mov r0, #0 */, kBxLr, 0xA0900084});
  ASSERT_EQ(loop.outcome, Outcome::kReturned) << loop.details;
  EXPECT_EQ(loop.accesses.timer, 2000u);

  sim::RunResult status = run_snippet(
      GetParam(), {0xE59F100C /* ldr r1, =0x90300008 */, 0xE5D13000 /* ldrb r3, [r1] */,
                   0xE5D13000 /* ldrb r3, [r1] */, 0xE3A00000 /* mov r0, #0 */, kBxLr, 0x90300008});
  ASSERT_EQ(status.outcome, Outcome::kReturned) << status.details;
  EXPECT_EQ(status.accesses.serial, 2u);
}

// The board's stop inside an access is exact: the power fails right after the
// first flash write, and neither the second nor the console write behind it
// reaches a device.
TEST_P(DeviceReads, NoAccessFollowsAStopInsideAnAccess) {
  sim::RunOptions options = emu_test::snippet_options(
      {0xE59F1014 /* ldr r1, =0x50000000 */, 0xE59F3014 /* ldr r3, =0x90300010 */,
       0xE3A020F0 /* mov r2, #0xF0 */, 0xE1C120B0 /* strh r2, [r1] */, 0xE1C120B0 /* strh r2, [r1] */,
       0xE5C32000 /* strb r2, [r3] */, kBxLr, 0x50000000, 0x90300010});
  options.powerCutAfterWrites = 1;
  emu::ArmOptions arm;
  arm.cpu = GetParam();
  sim::RunResult r = emu::run_arm(options, arm);
  EXPECT_EQ(r.outcome, Outcome::kPowerCut) << r.details;
  EXPECT_EQ(r.accesses.flash, 1u);
  EXPECT_EQ(r.accesses.serial, 0u);
  EXPECT_EQ(r.console, "");
}

INSTANTIATE_TEST_SUITE_P(Cpu, DeviceReads, all_cpus(), cpu_param_name);

}  // namespace
