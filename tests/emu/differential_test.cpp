// One board, two engines: every scenario runs on the host build and on the ARM
// build of the updater, on each CPU behind the ARM engine, and what the board saw
// must be the same. Without a CPU
// clock the two builds must even make the same bus accesses at the same
// simulated times; with one, what the board prints, shows and writes must still
// not change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cpu_param.h"
#include "emu/arm_engine.h"
#include "sim/host_engine.h"
#include "update_image.h"
#include "updater_elf.h"

namespace {

using emu::CpuKind;
using emu_test::all_cpus;
using emu_test::cpu_case_name;
using sim::Outcome;
using test_support::ImageSection;
using test_support::UpdateImage;

test_support::RoadSizes small_sizes() {
  test_support::RoadSizes s;
  s.bootLoader = 0x2000;
  s.kernel = 0x8000;
  s.rootFs = 0x11000;
  return s;
}

using Setup = std::function<void(UpdateImage&, sim::RunOptions&)>;
using Damage = std::function<void(std::vector<uint8_t>&)>;

struct Scenario {
  const char* name;
  Outcome outcome;
  std::string console;  // a text the console must show, so the scenario reaches its point
  Setup setup;
  test_support::RoadSizes sizes;
  // Damage done to the file after it is built; such an image cannot carry the
  // updater, which the ARM engine then takes from the updater ELF itself.
  Damage damage;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Scenario scenario(const char* name, Outcome outcome, std::string console, Setup setup = nullptr,
                  test_support::RoadSizes sizes = small_sizes(), Damage damage = nullptr) {
  return Scenario{name, outcome, std::move(console), std::move(setup), sizes, std::move(damage)};
}

// A flash as a first run on an erased flash leaves it.
std::vector<uint8_t> flash_after_first_run() {
  sim::RunOptions first;
  first.image = test_support::road_image(1, small_sizes()).build();
  first.handover = 1;
  return sim::run_host(first).flash;
}

std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "first difference at byte " + std::to_string(i) + ": host \"" + a.substr(i, 40) + "\" arm \"" +
         b.substr(i, 40) + "\"";
}

size_t first_flash_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// What the board prints, shows and writes.
void expect_same_effects(const sim::RunResult& host, const sim::RunResult& arm) {
  EXPECT_EQ(host.outcome, arm.outcome) << "host: " << host.details << "; arm: " << arm.details;
  EXPECT_EQ(host.returnValue, arm.returnValue);
  EXPECT_TRUE(host.console == arm.console) << first_difference(host.console, arm.console);
  EXPECT_TRUE(host.mirror == arm.mirror) << first_difference(host.mirror, arm.mirror);
  EXPECT_EQ(host.displayText, arm.displayText);
  EXPECT_EQ(host.displayOn, arm.displayOn);
  ASSERT_EQ(host.displayHistory.size(), arm.displayHistory.size());
  for (size_t i = 0; i < host.displayHistory.size(); ++i)
    EXPECT_EQ(host.displayHistory[i].text, arm.displayHistory[i].text) << "display snapshot " << i;
  ASSERT_EQ(host.lightsHistory.size(), arm.lightsHistory.size());
  for (size_t i = 0; i < host.lightsHistory.size(); ++i)
    EXPECT_EQ(host.lightsHistory[i].pattern, arm.lightsHistory[i].pattern) << "lights change " << i;
  EXPECT_EQ(host.lights, arm.lights);
  EXPECT_EQ(host.alertLow, arm.alertLow);
  EXPECT_EQ(host.erasedSectors, arm.erasedSectors);
  EXPECT_EQ(host.writtenSectors, arm.writtenSectors);
  EXPECT_TRUE(host.flash == arm.flash)
      << "flash differs from offset 0x" << std::hex << first_flash_difference(host.flash, arm.flash);
}

// The same bus traffic at the same simulated times: nothing but the CPU differs.
void expect_same_timing(const sim::RunResult& host, const sim::RunResult& arm) {
  EXPECT_EQ(host.simTimeNs, arm.simTimeNs);
  EXPECT_EQ(host.accesses.flash, arm.accesses.flash);
  EXPECT_EQ(host.accesses.panel, arm.accesses.panel);
  EXPECT_EQ(host.accesses.serial, arm.accesses.serial);
  EXPECT_EQ(host.accesses.timer, arm.accesses.timer);
  EXPECT_EQ(host.accesses.gpio, arm.accesses.gpio);
  EXPECT_EQ(host.accesses.handover, arm.accesses.handover);
  EXPECT_EQ(host.accesses.reset, arm.accesses.reset);
  ASSERT_EQ(host.displayHistory.size(), arm.displayHistory.size());
  for (size_t i = 0; i < host.displayHistory.size(); ++i)
    EXPECT_EQ(host.displayHistory[i].timeNs, arm.displayHistory[i].timeNs) << "display snapshot " << i;
  ASSERT_EQ(host.lightsHistory.size(), arm.lightsHistory.size());
  for (size_t i = 0; i < host.lightsHistory.size(); ++i)
    EXPECT_EQ(host.lightsHistory[i].timeNs, arm.lightsHistory[i].timeNs) << "lights change " << i;
}

void expect_no_violations(const sim::RunResult& r) {
  for (const sim::Violation& v : r.protocolViolations)
    ADD_FAILURE() << sim::engine_name(r.engine) << " protocol: " << v.text;
  for (const sim::Violation& v : r.timingViolations)
    ADD_FAILURE() << sim::engine_name(r.engine) << " timing: " << v.text;
}

struct Runs {
  sim::RunResult host;
  sim::RunResult arm;
  emu::ArmStats stats;
};

Runs run_both(const Scenario& s, const emu::ArmOptions& armOptions) {
  UpdateImage image = test_support::road_image(1, s.sizes);
  sim::RunOptions options;
  options.handover = 1;
  if (s.setup) s.setup(image, options);
  emu::ArmOptions arm = armOptions;
  if (s.damage) {
    options.image = image.build();
    s.damage(options.image);
    arm.updater = *emu_test::updater_elf();
  } else {
    emu_test::carry_updater(image, *emu_test::updater_elf());
    options.image = image.build();
  }
  Runs runs;
  runs.host = sim::run_host(options);
  runs.arm = emu::run_arm(options, arm, &runs.stats);
  EXPECT_EQ(runs.host.engine, sim::Engine::kHost);
  EXPECT_EQ(runs.arm.engine, sim::Engine::kArm);
  return runs;
}

void fault(sim::RunOptions& o, sim::FlashFault::Kind kind, uint32_t where, uint32_t count = 1) {
  o.faults.push_back({kind, where, count});
}

// Erase faults need sectors that are not blank: the updater skips blank ones.
void written_flash(sim::RunOptions& o) { o.flash = std::vector<uint8_t>(4u << 20, 0x00); }

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      // Final status: each class of the hand-over word.
      scenario("returns_to_the_loader", Outcome::kReturned, "CODE OK", nullptr, test_support::RoadSizes{}),
      scenario("status_loop_code_ok", Outcome::kStatusLoop, "CODE OK",
               [](UpdateImage&, sim::RunOptions& o) { o.handover = 0; }),
      scenario("status_loop_dll_lan_failed", Outcome::kStatusLoop, "CODE OK",
               [](UpdateImage&, sim::RunOptions& o) { o.handover = 4; }),
      scenario("cpu_reset", Outcome::kReset, "CODE OK",
               [](UpdateImage&, sim::RunOptions& o) { o.handover = 14; }),
      scenario("large_hand_over_value_returns", Outcome::kReturned, "CODE OK",
               [](UpdateImage&, sim::RunOptions& o) { o.handover = 0xFFFFFFFF; }),
      // The update sequence and the staging of the boot and FPGA payloads.
      scenario("second_run_leaves_fpga_and_boot_alone", Outcome::kReturned, "WRITING CODE",
               [](UpdateImage&, sim::RunOptions& o) { o.flash = flash_after_first_run(); }),
      scenario("without_boot", Outcome::kReturned, "CODE OK",
               [](UpdateImage& i, sim::RunOptions&) { i.remove(".boot"); }),
      scenario("big_endian_image", Outcome::kReturned, "CODE OK",
               [](UpdateImage& i, sim::RunOptions&) { i.bigEndian = true; }),
      scenario("weak_word_is_written_again", Outcome::kReturned, "write error",
               [](UpdateImage&, sim::RunOptions& o) { fault(o, sim::FlashFault::kWeak, 0x20040, 2); }),
      scenario("unknown_flash_device", Outcome::kFatalAlert, "FOUND ERROR    4",
               [](UpdateImage&, sim::RunOptions& o) { o.deviceWord = 0x00AA; }),
      scenario("code_section_missing", Outcome::kFatalAlert, "Bad Image !!",
               [](UpdateImage& i, sim::RunOptions&) { i.remove(".rom"); }),
      scenario("header_refused", Outcome::kFatalAlert, "Bad Image !!", nullptr, small_sizes(),
               [](std::vector<uint8_t>& file) { file[0] = 0; }),
      scenario("code_stream_beyond_the_flash", Outcome::kFatalAlert,
               "Image and flash size are incompatible !!",
               [](UpdateImage& i, sim::RunOptions&) { i.find(".rom")->sizeField = 0xFFFFFFF0; }),
      scenario("fpga_too_big", Outcome::kWaitForever, "FPGA image too big !!",
               [](UpdateImage& i, sim::RunOptions&) {
                 i.find(".fpga")->bytes = test_support::legacy_image("fpga configuration", 0x10001 - 64, 9);
               }),
      scenario("boot_too_big", Outcome::kWaitForever, "boot too big !!",
               [](UpdateImage& i, sim::RunOptions&) {
                 i.find(".boot")->bytes = test_support::legacy_image("first stage", 0xE001, 9);
               }),
      scenario("sections_exhaust_the_arena", Outcome::kFatalAlert, "Out of memory",
               [](UpdateImage& i, sim::RunOptions&) {
                 ImageSection tiny;
                 tiny.name = ".x";
                 i.payloads.insert(i.payloads.begin(), 10200, tiny);
               }),
      // Flash faults, each with its code; a board that loses power, or time.
      scenario("program_fail", Outcome::kFatalAlert, "FOUND ERROR   19",
               [](UpdateImage&, sim::RunOptions& o) { fault(o, sim::FlashFault::kProgramFail, 0x20030); }),
      scenario(
          "program_late_fail", Outcome::kFatalAlert, "FOUND ERROR   20",
          [](UpdateImage&, sim::RunOptions& o) { fault(o, sim::FlashFault::kProgramLateFail, 0x20030); }),
      scenario("program_timeout", Outcome::kFatalAlert, "FOUND ERROR   21",
               [](UpdateImage&, sim::RunOptions& o) { fault(o, sim::FlashFault::kProgramTimeout, 0x20030); }),
      scenario("erase_fail", Outcome::kFatalAlert, "FOUND ERROR   22",
               [](UpdateImage&, sim::RunOptions& o) {
                 written_flash(o);
                 fault(o, sim::FlashFault::kEraseFail, 20);
               }),
      scenario("erase_late_fail", Outcome::kFatalAlert, "FOUND ERROR   23",
               [](UpdateImage&, sim::RunOptions& o) {
                 written_flash(o);
                 fault(o, sim::FlashFault::kEraseLateFail, 20);
               }),
      scenario("erase_timeout", Outcome::kFatalAlert, "FOUND ERROR   24",
               [](UpdateImage&, sim::RunOptions& o) {
                 written_flash(o);
                 fault(o, sim::FlashFault::kEraseTimeout, 20);
               }),
      scenario("power_cut_in_the_code_phase", Outcome::kPowerCut, "WRITING CODE",
               [](UpdateImage&, sim::RunOptions& o) { o.powerCutAfterWrites = 200000; }),
      scenario("sector_that_never_verifies", Outcome::kTimeout, "write error",
               [](UpdateImage&, sim::RunOptions& o) {
                 fault(o, sim::FlashFault::kWeak, 0x20040, 1000000);
                 o.budgetNs = 20'000'000'000;
               }),
  };
  return list;
}

const Scenario& named(const std::string& name) {
  for (const Scenario& s : scenarios())
    if (s.name == name) return s;
  throw std::invalid_argument("no scenario " + name);
}

class Differential : public testing::TestWithParam<std::tuple<CpuKind, Scenario>> {
 protected:
  void SetUp() override { ASSERT_TRUE(emu_test::updater_elf()) << "the cross-built updater cannot be read"; }
};

TEST_P(Differential, BothEnginesAgree) {
  const auto& [cpu, s] = GetParam();
  emu::ArmOptions arm;
  arm.cpu = cpu;
  Runs runs = run_both(s, arm);
  ASSERT_EQ(runs.host.outcome, s.outcome) << runs.host.details;
  EXPECT_NE(runs.host.console.find(s.console), std::string::npos) << runs.host.console.substr(0, 2000);
  expect_same_effects(runs.host, runs.arm);
  expect_same_timing(runs.host, runs.arm);
  expect_no_violations(runs.host);
  expect_no_violations(runs.arm);
  // The loader's stack: the updater's deepest call chain stays under 1 KiB.
  EXPECT_GT(runs.stats.stackUsed, 0u);
  EXPECT_LT(runs.stats.stackUsed, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Differential,
                         testing::Combine(all_cpus(), testing::ValuesIn(scenarios())),
                         cpu_case_name<Scenario>);

// With instructions taking time, timer polls come out differently, but nothing
// the board prints, shows or writes may change.
class DifferentialWithCpuClock : public Differential {};

TEST_P(DifferentialWithCpuClock, EffectsDoNotDependOnTheClock) {
  const auto& [cpu, s] = GetParam();
  emu::ArmOptions clocked;
  clocked.cpu = cpu;
  clocked.cpuHz = 200'000'000;
  Runs runs = run_both(s, clocked);
  ASSERT_EQ(runs.host.outcome, s.outcome) << runs.host.details;
  expect_same_effects(runs.host, runs.arm);
  EXPECT_GT(runs.arm.simTimeNs, runs.host.simTimeNs);
  expect_no_violations(runs.arm);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DifferentialWithCpuClock,
                         testing::Combine(all_cpus(), testing::Values(named("status_loop_code_ok"),
                                                                      named("weak_word_is_written_again"),
                                                                      named("program_fail"),
                                                                      named("power_cut_in_the_code_phase"))),
                         cpu_case_name<Scenario>);

// With a CPU clock each CPU puts a translated block's instructions on the clock
// before the block's device accesses, so the two CPUs' simulated times stay within
// 0.1 % of each other (the blocks are cut a little differently), at a slow clock
// (a timer tick is then a few instructions) and at the board's own.
TEST(CpuClock, BothCpusGiveNearlyTheSameSimulatedTime) {
  const Scenario& s = named("status_loop_code_ok");
  for (uint64_t mhz : {20, 200}) {
    emu::ArmOptions clocked;
    clocked.cpuHz = mhz * 1'000'000;
    clocked.cpu = CpuKind::kUnicorn;
    Runs unicorn = run_both(s, clocked);
    clocked.cpu = CpuKind::kDynarmic;
    Runs dynarmic = run_both(s, clocked);
    ASSERT_EQ(unicorn.arm.outcome, s.outcome) << mhz;
    ASSERT_EQ(dynarmic.arm.outcome, s.outcome) << mhz;
    double u = static_cast<double>(unicorn.arm.simTimeNs), d = static_cast<double>(dynarmic.arm.simTimeNs);
    EXPECT_LT(std::abs(d - u), u * 0.001) << mhz << " MHz: unicorn " << u << " ns, dynarmic " << d << " ns";
    // The instructions themselves took part of that time.
    EXPECT_GT(u, static_cast<double>(unicorn.host.simTimeNs)) << mhz;
  }
}

}  // namespace
