// The ARM engine on hand-assembled snippets: how a run ends on the CPU's side,
// what the loader hands over, and that device accesses reach the board.
#include "emu/arm_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cpu_param.h"
#include "sim/elf_program.h"
#include "sim/loader.h"
#include "snippet_image.h"
#include "update_image.h"

namespace {

using emu::CpuKind;
using emu_test::all_cpus;
using emu_test::cpu_case_name;
using emu_test::cpu_param_name;
using emu_test::kBxLr;
using emu_test::run_snippet;
using emu_test::snippet_image;
using emu_test::snippet_options;
using sim::Outcome;

sim::RunResult run_options(CpuKind cpu, const sim::RunOptions& options, emu::ArmOptions arm = {}) {
  arm.cpu = cpu;
  return emu::run_arm(options, arm);
}

class ArmEngine : public testing::TestWithParam<CpuKind> {};

struct ReturnCase {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t expected;
  friend void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }
};

class ReturnTest : public testing::TestWithParam<std::tuple<CpuKind, ReturnCase>> {};

TEST_P(ReturnTest, ReturnsR0ToTheTrap) {
  const auto& [cpu, c] = GetParam();
  sim::RunResult r = run_snippet(cpu, c.words);
  EXPECT_EQ(r.engine, sim::Engine::kArm);
  ASSERT_EQ(r.outcome, Outcome::kReturned) << r.details;
  EXPECT_EQ(static_cast<uint32_t>(r.returnValue), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, ReturnTest,
    testing::Combine(
        all_cpus(),
        testing::Values(
            ReturnCase{"value", {0xE3A0002A /* mov r0, #42 */, kBxLr}, 42},
            ReturnCase{"r0_is_the_image_address", {kBxLr}, 0x01000000},
            ReturnCase{"r1_is_zero", {0xE1A00001 /* mov r0, r1 */, kBxLr}, 0},
            ReturnCase{"stack_below_the_arena", {0xE1A0000D /* mov r0, sp */, kBxLr}, emu::kStackTop},
            ReturnCase{"lr_is_the_trap", {0xE1A0000E /* mov r0, lr */, kBxLr}, emu::kReturnTrap})),
    cpu_case_name<ReturnCase>);

TEST_P(ArmEngine, BranchToItselfIsAnEndlessWait) {
  sim::RunResult direct = run_snippet(GetParam(), {0xE3A00001 /* mov r0, #1 */, 0xEAFFFFFE /* b . */});
  EXPECT_EQ(direct.outcome, Outcome::kWaitForever);
  EXPECT_EQ(direct.details, "endless loop at pc 0x00700004");

  // Called like the halt primitive.
  sim::RunResult called =
      run_snippet(GetParam(), {0xEB000000 /* bl 0x700008 */, kBxLr, 0xEAFFFFFE /* b . */});
  EXPECT_EQ(called.outcome, Outcome::kWaitForever);
  EXPECT_EQ(called.details, "endless loop at pc 0x00700008");
}

struct FaultCase {
  const char* name;
  std::vector<uint32_t> words;
  Outcome outcome;
  std::string details;  // the start of the run's details
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class FaultTest : public testing::TestWithParam<std::tuple<CpuKind, FaultCase>> {};

TEST_P(FaultTest, EndsTheRunWithAddressAndPc) {
  const auto& [cpu, c] = GetParam();
  sim::RunResult r = run_snippet(cpu, c.words);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.details.substr(0, c.details.size()), c.details) << r.details;
}

INSTANTIATE_TEST_SUITE_P(
    BusError, FaultTest,
    testing::Combine(
        all_cpus(),
        testing::Values(
            // The emulator reports the block's start; the pc is the access's own.
            FaultCase{"read_inside_a_block",
                      {0xE59F100C /* ldr r1, =0x08000000 */, 0xE3A03005 /* mov r3, #5 */,
                       0xE2844001 /* add r4, #1 */, 0xE5910004 /* ldr r0, [r1, #4] */, kBxLr, 0x08000000},
                      Outcome::kBusError,
                      "read32 at 0x08000004, pc 0x0070000C"},
            FaultCase{
                "halfword_write",
                {0xE59F1004 /* ldr r1, =0x08000000 */, 0xE1C100B2 /* strh r0, [r1, #2] */, kBxLr, 0x08000000},
                Outcome::kBusError,
                "write16 at 0x08000002, pc 0x00700004"},
            FaultCase{"store_multiple",
                      {0xE59F1004 /* ldr r1, =0x08000000 */, 0xE881000C /* stmia r1, {r2, r3} */, kBxLr,
                       0x08000000},
                      Outcome::kBusError,
                      "write32 at 0x08000000, pc 0x00700004"},
            FaultCase{"fetch",
                      {0xE59F1000 /* ldr r1, =0x08000000 */, 0xE12FFF11 /* bx r1 */, 0x08000000},
                      Outcome::kBusError,
                      "fetch32 at 0x08000000, pc 0x08000000"},
            // Inside a device page but no register: the board refuses it.
            FaultCase{
                "device_page_gap",
                {0xE59F1004 /* ldr r1, =0x90000004 */, 0xE5910000 /* ldr r0, [r1] */, kBxLr, 0x90000004},
                Outcome::kBusError,
                "read32 at 0x90000004, pc 0x00700004"},
            // The second word lies past the end of RAM.
            FaultCase{
                "doubleword_read_over_the_end_of_ram",
                {0xE59F1004 /* ldr r1, =0x03FFFFFC */, 0xE1C120D0 /* ldrd r2, r3, [r1] */, kBxLr, 0x03FFFFFC},
                Outcome::kBusError,
                "read32 at 0x04000000, pc 0x00700004"},
            // Between two device pages.
            FaultCase{
                "between_device_pages",
                {0xE59F1004 /* ldr r1, =0x90100000 */, 0xE5810000 /* str r0, [r1] */, kBxLr, 0x90100000},
                Outcome::kBusError,
                "write32 at 0x90100000, pc 0x00700004"})),
    cpu_case_name<FaultCase>);

INSTANTIATE_TEST_SUITE_P(
    FirmwareFault, FaultTest,
    testing::Combine(
        all_cpus(),
        testing::Values(FaultCase{"undefined_instruction",
                                  {0xE3A00001 /* mov r0, #1 */, 0xE7F000F0 /* udf */},
                                  Outcome::kFirmwareFault,
                                  "undefined instruction at pc 0x00700004: r0=0x00000001 r1=0x00000000"},
                        FaultCase{"software_interrupt",
                                  {0xE3A00001 /* mov r0, #1 */, 0xEF000000 /* svc #0 */},
                                  Outcome::kFirmwareFault,
                                  "software interrupt at pc 0x00700004: r0=0x00000001"},
                        FaultCase{"breakpoint",
                                  {0xE3A00001 /* mov r0, #1 */, 0xE1200070 /* bkpt #0 */},
                                  Outcome::kFirmwareFault,
                                  "breakpoint at pc 0x00700004"},
                        FaultCase{"into_the_trap_page_past_the_return",
                                  {0xE59F1000 /* ldr r1, =0x0F000004 */, 0xE12FFF11 /* bx r1 */, 0x0F000004},
                                  Outcome::kFirmwareFault,
                                  "undefined instruction at pc 0x0F000004"})),
    cpu_case_name<FaultCase>);

TEST_P(ArmEngine, RegisterDumpNamesEveryRegister) {
  sim::RunResult r = run_snippet(GetParam(), {0xE3A0C00C /* mov r12, #12 */, 0xE7F000F0 /* udf */});
  ASSERT_EQ(r.outcome, Outcome::kFirmwareFault);
  EXPECT_NE(r.details.find(" r12=0x0000000C sp=0x00780000 lr=0x0F000000 cpsr=0x"), std::string::npos)
      << r.details;
}

TEST_P(ArmEngine, DeviceAccessesReachTheBoard) {
  sim::RunResult console =
      run_snippet(GetParam(), {0xE59F1008 /* ldr r1, =0x90300010 */, 0xE3A02041 /* mov r2, #'A' */,
                               0xE5C12000 /* strb r2, [r1] */, kBxLr, 0x90300010});
  ASSERT_EQ(console.outcome, Outcome::kReturned) << console.details;
  EXPECT_EQ(console.console, "A");
  EXPECT_EQ(console.accesses.serial, 1u);

  sim::RunOptions options = snippet_options(
      {0xE59F1004 /* ldr r1, =0x900001E0 */, 0xE5910000 /* ldr r0, [r1] */, kBxLr, 0x900001E0});
  options.handover = 0x1234;
  sim::RunResult handover = run_options(GetParam(), options);
  ASSERT_EQ(handover.outcome, Outcome::kReturned) << handover.details;
  EXPECT_EQ(handover.returnValue, 0x1234);
  EXPECT_EQ(handover.accesses.handover, 1u);
}

TEST_P(ArmEngine, AccessesAfterTheBoardStopsAreIgnored) {
  // The reset write ends the run in the middle of a block; the console write
  // behind it must not reach the port.
  sim::RunResult r =
      run_snippet(GetParam(), {0xE59F1020 /* ldr r1, =0xA0900188 */, 0xE3A02093 /* mov r2, #0x93 */,
                               0xE5812000 /* str r2, [r1] */, 0xE3A02902 /* mov r2, #0x8000 */,
                               0xE3822093 /* orr r2, r2, #0x93 */, 0xE5812000 /* str r2, [r1] */,
                               0xE59F300C /* ldr r3, =0x90300010 */, 0xE3A04042 /* mov r4, #'B' */,
                               0xE5C34000 /* strb r4, [r3] */, kBxLr, 0xA0900188, 0x90300010});
  EXPECT_EQ(r.outcome, Outcome::kReset) << r.details;
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.accesses.serial, 0u);
}

struct StoreCase {
  const char* name;
  uint32_t address;
  friend void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }
};

class StoreTest : public testing::TestWithParam<std::tuple<CpuKind, StoreCase>> {};

// Word, byte and halfword accesses agree wherever RAM lies: in the updater's own
// writable RAM (read-only to the emulator, its stores made by a callback) and elsewhere.
TEST_P(StoreTest, ReadsBackWhatWasStored) {
  const auto& [cpu, c] = GetParam();
  sim::RunResult r = run_snippet(
      cpu, {0xE59F1018 /* ldr r1, =address */, 0xE59F2018 /* ldr r2, =0x11223344 */,
            0xE5812000 /* str r2, [r1] */, 0xE3A030AA /* mov r3, #0xAA */, 0xE5C13001 /* strb r3, [r1, #1] */,
            0xE1D100B0 /* ldrh r0, [r1] */, kBxLr, 0, c.address, 0x11223344});
  ASSERT_EQ(r.outcome, Outcome::kReturned) << r.details;
  EXPECT_EQ(r.returnValue, 0xAA44);
}

INSTANTIATE_TEST_SUITE_P(Ram, StoreTest,
                         testing::Combine(all_cpus(),
                                          testing::Values(StoreCase{"stack", 0x0077FF00},
                                                          StoreCase{"arena_end", 0x007FFFFC},
                                                          StoreCase{"above_the_arena", 0x00800000},
                                                          StoreCase{"high_ram", 0x03FFFFF0})),
                         cpu_case_name<StoreCase>);

TEST_P(ArmEngine, StackUseIsMeasured) {
  emu::ArmStats stats;
  sim::RunResult r = run_snippet(
      GetParam(), {0xE92D4FF0 /* push {r4-r11, lr} */, 0xE8BD4FF0 /* pop {r4-r11, lr} */, kBxLr}, {}, &stats);
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_EQ(stats.stackUsed, 36u);
}

const std::vector<uint32_t> kCountdown = {0xE59F0008 /* ldr r0, =1000 */, 0xE2500001 /* subs r0, r0, #1 */,
                                          0x1AFFFFFD /* bne . - 4 */, kBxLr, 1000};

TEST_P(ArmEngine, InstructionsTakeTimeOnlyWithACpuClock) {
  emu::ArmStats untimed;
  sim::RunResult r0 = run_snippet(GetParam(), kCountdown, {}, &untimed);
  ASSERT_EQ(r0.outcome, Outcome::kReturned);
  EXPECT_EQ(r0.simTimeNs, 0u);
  EXPECT_EQ(untimed.blocks, 0u);  // not counted unless asked

  emu::ArmOptions counted;
  counted.countInstructions = true;
  emu::ArmStats count;
  run_snippet(GetParam(), kCountdown, counted, &count);
  // ldr, then 1000 times subs and bne, then bx: blocks are counted whole.
  EXPECT_GE(count.instructions, 2002u);
  EXPECT_LE(count.instructions, 2004u);
  // One block for each pass of the loop (both CPUs count the conditional branch
  // with the subs before it), and the blocks before and after it.
  EXPECT_GE(count.blocks, 1001u);
  EXPECT_LE(count.blocks, 1003u);

  for (uint64_t hz : {1'000'000'000ull, 250'000'000ull, 300'000'000ull}) {
    emu::ArmOptions clocked;
    clocked.cpuHz = hz;
    emu::ArmStats stats;
    sim::RunResult r = run_snippet(GetParam(), kCountdown, clocked, &stats);
    ASSERT_EQ(r.outcome, Outcome::kReturned);
    EXPECT_EQ(stats.instructions, count.instructions);
    EXPECT_EQ(r.simTimeNs, stats.instructions * 1'000'000'000ull / hz) << hz;
  }
}

// A CPU kept in a pool runs each run as a new one would: another updater's code
// is not run from the last run's translations, and nothing of a run that ended
// in a fault or a power cut (registers, counts, the time) reaches the next.
TEST_P(ArmEngine, ACpuKeptInAPoolRunsEachRunAsANewOneWould) {
  const std::vector<uint32_t> other = {0xE3A0002A /* mov r0, #42 */, kBxLr};
  const std::vector<uint32_t> fault = {0xE3A00007 /* mov r0, #7 */, 0xE6BF0F30 /* rev r0, r0 */, kBxLr};
  const std::vector<uint32_t> spin = {0xE2800001 /* add r0, r0, #1 */, 0xEAFFFFFD /* b . - 4 */};
  sim::RunOptions cut = snippet_options(spin);
  cut.powerCutAtNs = 20'000;
  for (uint64_t hz : {0ull, 200'000'000ull}) {  // without a clock the translations stay
    std::vector<sim::RunOptions> runs = {snippet_options(kCountdown), snippet_options(other),
                                         snippet_options(fault), snippet_options(kCountdown),
                                         snippet_options(kCountdown)};
    // Without a clock the loop would take no time.
    if (hz != 0) runs.insert(runs.begin() + 2, cut);
    emu::ArmOptions arm;
    arm.cpu = GetParam();
    arm.cpuHz = hz;
    emu::CpuPool pool;
    emu::ArmOptions pooled = arm;
    pooled.pool = &pool;
    for (size_t i = 0; i < runs.size(); ++i) {
      emu::ArmStats alone, kept;
      sim::RunResult a = emu::run_arm(runs[i], arm, &alone);
      sim::RunResult b = emu::run_arm(runs[i], pooled, &kept);
      EXPECT_EQ(b.outcome, a.outcome) << hz << " Hz, run " << i;
      EXPECT_EQ(b.returnValue, a.returnValue) << hz << " Hz, run " << i;
      EXPECT_EQ(b.details, a.details) << hz << " Hz, run " << i;
      EXPECT_EQ(b.simTimeNs, a.simTimeNs) << hz << " Hz, run " << i;
      EXPECT_EQ(kept.instructions, alone.instructions) << hz << " Hz, run " << i;
      EXPECT_EQ(kept.blocks, alone.blocks) << hz << " Hz, run " << i;
    }
  }
}

TEST_P(ArmEngine, ALoopWithoutBusAccessesMeetsTheDeadline) {
  const std::vector<uint32_t> spin = {0xE2800001 /* add r0, r0, #1 */, 0xEAFFFFFD /* b . - 4 */};
  emu::ArmOptions clocked;
  clocked.cpuHz = 333'000'000;  // an odd number of instructions in the budget: one block goes past it

  sim::RunOptions budget = snippet_options(spin);
  budget.budgetNs = 1'000'000;
  sim::RunResult timeout = run_options(GetParam(), budget, clocked);
  EXPECT_EQ(timeout.outcome, Outcome::kTimeout);
  EXPECT_EQ(timeout.simTimeNs, 1'000'000u);  // not the end of the block that went past it

  sim::RunOptions cut = snippet_options(spin);
  cut.powerCutAtNs = 500'000;
  EXPECT_EQ(run_options(GetParam(), cut, clocked).outcome, Outcome::kPowerCut);
}

TEST_P(ArmEngine, UpdaterGivenApartReplacesTheImagesCode) {
  test_support::UpdateImage plain = test_support::road_image();
  plain.withSegments = false;
  sim::RunOptions options;
  options.image = plain.build();
  emu::ArmOptions arm;
  arm.updater = snippet_image({0xE3A0002A /* mov r0, #42 */, kBxLr});
  sim::RunResult r = run_options(GetParam(), options, arm);
  ASSERT_EQ(r.outcome, Outcome::kReturned) << r.details;
  EXPECT_EQ(r.returnValue, 42);
}

INSTANTIATE_TEST_SUITE_P(Cpu, ArmEngine, all_cpus(), cpu_param_name);

// A segment whose memory reaches into the arena would also reach above the
// stack's top: the loader refuses it, in the image and in an updater given apart.
TEST(ArmLoader, SegmentsOverTheStackAndArenaAreRefusedBeforeTheRun) {
  test_support::UpdateImage image = test_support::road_image();
  image.bssSize = 0x7D004;
  sim::RunOptions options;
  options.image = image.build();
  EXPECT_THROW(emu::run_arm(options), std::invalid_argument);

  test_support::UpdateImage plain = test_support::road_image();
  plain.withSegments = false;
  options.image = plain.build();
  emu::ArmOptions arm;
  arm.updater = image.build();
  EXPECT_THROW(emu::run_arm(options, arm), std::invalid_argument);
  // Cut inside its code: truncated.
  arm.updater->resize(116);
  EXPECT_THROW(emu::run_arm(options, arm), std::invalid_argument);
}

// An updater given apart goes over the image's segments: the image must keep
// clear of the updater's, too, where they reach further than its own.
TEST(ArmLoader, AnImageOverTheGivenUpdaterIsRefusedBeforeTheRun) {
  test_support::UpdateImage image = test_support::road_image();
  image.payloads.clear();  // a small file, to fit below the stack
  test_support::UpdateImage updater = test_support::road_image();
  updater.bssSize = 0x10000;
  sim::RunOptions options;
  options.image = image.build();
  const sim::ElfProgram own = *sim::read_program(options.image).program;
  options.loadAddress = own.segments[1].address + own.segments[1].memorySize;
  ASSERT_EQ(sim::placement_refusal(options.image.size(), options.loadAddress, &own, "the image's"), "");
  emu::ArmOptions arm;
  arm.updater = updater.build();
  try {
    emu::run_arm(options, arm);
    ADD_FAILURE() << "ran";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("would cover the updater's loadable segment 1"), std::string::npos)
        << e.what();
  }
}

TEST(ArmCode, IsFoundInLoadableSegmentsOnly) {
  test_support::UpdateImage image = test_support::road_image();
  EXPECT_TRUE(sim::carries_arm_code(image.build()));
  image.bigEndian = true;
  EXPECT_TRUE(sim::carries_arm_code(image.build()));

  image.withSegments = false;
  EXPECT_FALSE(sim::carries_arm_code(image.build()));

  test_support::UpdateImage elsewhere = test_support::road_image();
  elsewhere.codeAddress = 0x00800000;
  EXPECT_FALSE(sim::carries_arm_code(elsewhere.build()));

  EXPECT_FALSE(sim::carries_arm_code(std::vector<uint8_t>{}));
  EXPECT_FALSE(sim::carries_arm_code(std::vector<uint8_t>(4096, 0x7F)));
}

}  // namespace
