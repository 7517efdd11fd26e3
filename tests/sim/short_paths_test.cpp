// The board's and the flash's short paths against their general paths: the same
// run made both ways must give the same result, every part of it (outcome, time,
// flash, console, display, lights, counts, violations, notes, events).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "run_fixture.h"
#include "sim/flash_fault.h"

namespace simtest {
namespace {

using sim::Outcome;

// Makes the same simulated run twice, with shortPaths on and then off, and compares the two
// RunResults field by field in expect_same_run. The scenario tests start from
// options_for(small()), let a row's setup change those options and pass them to run_with; the bus
// tests give a list of Access values to replay, which drives a bare Board. One timer test compares
// access widths on two boards instead. The small image is built once, on first use, and shared by
// reference, so a row that needs another image puts its own bytes into the options.
const BuiltImage& small() {
  static const BuiltImage image = build(small_image());
  return image;
}

// A flash whose code region and boot region are programmed, so that every erase is real.
std::vector<uint8_t> programmed() {
  std::vector<uint8_t> flash(kFlashSize, 0x00);
  // Bytes 0xE000 to 0x1FFFF stay blank, 0x12000 in all, with the FPGA sector at 0x10000 among
  // them. The zero bytes left on either side hold no set bit, so an erase there changes every bit.
  std::fill(flash.begin() + 0xE000, flash.begin() + 0x20000, 0xFF);
  return flash;
}

// A spec that does not parse fails the running test, because the rows call this from inside their
// setup. It reports with ADD_FAILURE and hands back a default FlashFault, since an ASSERT macro
// cannot be used in a function that returns a value.
sim::FlashFault fault(const char* spec) {
  std::string error;
  std::optional<sim::FlashFault> f = sim::parse_flash_fault(spec, &error);
  if (!f) ADD_FAILURE() << spec << ": " << error;
  return f.value_or(sim::FlashFault{});
}

// The size check is an ASSERT so that the loop never indexes past the shorter list. It leaves only
// this function: the caller goes on with its remaining comparisons.
void expect_same_violations(const std::vector<sim::Violation>& a, const std::vector<sim::Violation>& b,
                            const char* kind) {
  ASSERT_EQ(a.size(), b.size()) << kind;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].timeNs, b[i].timeNs) << kind << " " << i;
    EXPECT_EQ(a[i].text, b[i].text) << kind << " " << i;
  }
}

// Every field of the result, the short paths' run first.
void expect_same_run(const sim::RunResult& fast, const sim::RunResult& general) {
  EXPECT_EQ(fast.outcome, general.outcome);
  EXPECT_EQ(fast.details, general.details);
  EXPECT_EQ(fast.returnValue, general.returnValue);
  EXPECT_EQ(fast.simTimeNs, general.simTimeNs);
  // Compared as a bool, so that a mismatch prints one short message and not the contents of a 4
  // MiB flash. The console and the mirror are compared the same way.
  EXPECT_TRUE(fast.flash == general.flash) << "the flash contents differ";
  EXPECT_EQ(fast.erasedSectors, general.erasedSectors);
  EXPECT_EQ(fast.writtenSectors, general.writtenSectors);
  EXPECT_EQ(fast.flashWrites, general.flashWrites);
  EXPECT_EQ(fast.powerCutBy, general.powerCutBy);
  ASSERT_EQ(fast.faultEffects.size(), general.faultEffects.size());
  for (size_t i = 0; i < fast.faultEffects.size(); ++i) {
    EXPECT_EQ(fast.faultEffects[i].times, general.faultEffects[i].times) << "fault " << i;
    EXPECT_EQ(fast.faultEffects[i].timeNs, general.faultEffects[i].timeNs) << "fault " << i;
    EXPECT_EQ(fast.faultEffects[i].text, general.faultEffects[i].text) << "fault " << i;
  }
  EXPECT_TRUE(fast.console == general.console) << "the console differs";
  EXPECT_TRUE(fast.mirror == general.mirror) << "the mirror differs";
  EXPECT_EQ(fast.displayText, general.displayText);
  EXPECT_EQ(fast.displayOn, general.displayOn);
  ASSERT_EQ(fast.displayHistory.size(), general.displayHistory.size());
  for (size_t i = 0; i < fast.displayHistory.size(); ++i) {
    EXPECT_EQ(fast.displayHistory[i].timeNs, general.displayHistory[i].timeNs) << "display " << i;
    EXPECT_EQ(fast.displayHistory[i].text, general.displayHistory[i].text) << "display " << i;
  }
  EXPECT_EQ(fast.lights, general.lights);
  ASSERT_EQ(fast.lightsHistory.size(), general.lightsHistory.size());
  for (size_t i = 0; i < fast.lightsHistory.size(); ++i) {
    EXPECT_EQ(fast.lightsHistory[i].timeNs, general.lightsHistory[i].timeNs) << "lights " << i;
    EXPECT_EQ(fast.lightsHistory[i].pattern, general.lightsHistory[i].pattern) << "lights " << i;
  }
  EXPECT_EQ(fast.alertLow, general.alertLow);
  expect_same_violations(fast.protocolViolations, general.protocolViolations, "protocol violation");
  expect_same_violations(fast.timingViolations, general.timingViolations, "timing violation");
  EXPECT_EQ(fast.notes, general.notes);
  const sim::AccessCounts& a = fast.accesses;
  const sim::AccessCounts& b = general.accesses;
  EXPECT_EQ(a.flash, b.flash);
  EXPECT_EQ(a.panel, b.panel);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.timer, b.timer);
  EXPECT_EQ(a.gpio, b.gpio);
  EXPECT_EQ(a.handover, b.handover);
  EXPECT_EQ(a.reset, b.reset);
  EXPECT_EQ(a.ram, b.ram);
  ASSERT_EQ(fast.events.size(), general.events.size());
  for (size_t i = 0; i < fast.events.size(); ++i) {
    const sim::Event& x = fast.events[i];
    const sim::Event& y = general.events[i];
    // Stops at the first event that differs, because one shifted event can put every later one out
    // of step. If the message shows the same name and time twice, the difference lies in the
    // event's other data.
    ASSERT_TRUE(x.timeNs == y.timeNs && x.what == y.what)
        << "event " << i << ": " << x.name() << " at " << x.timeNs << " ns, " << y.name() << " at "
        << y.timeNs << " ns";
  }
}

// The options come by value, so setting shortPaths here leaves the caller's copy alone and the
// same options can serve both runs.
sim::RunResult run_with(sim::RunOptions options, bool shortPaths) {
  options.shortPaths = shortPaths;
  return sim::run_host(options);
}

// A row's outcome is the ending the short paths' run must reach; setup changes only what differs
// from the plain update of the small image.
struct Scenario {
  const char* name;
  Outcome outcome;
  std::function<void(sim::RunOptions&)> setup;
};

// The ends a run of the updater can have, the flash's faults and power cuts among
// them, and the traced runs, whose flash writes take the board's watched path.
const Scenario kScenarios[] = {
    {"returned", Outcome::kReturned, [](sim::RunOptions& o) { o.flash = programmed(); }},
    {"reset", Outcome::kReset,
     [](sim::RunOptions& o) {
       // options_for passes the hand-over word 1 by default, which ends in a return; 2 ends in a
       // reset here, and 4 in the status loop below.
       o.handover = 2;
       // The low half, 0x1234, does not select the reset function, so a single write with bit 15
       // set would not restart the board: the updater has to make both writes of the sequence.
       o.resetControl = 0xABCD1234;
     }},
    {"status loop", Outcome::kStatusLoop, [](sim::RunOptions& o) { o.handover = 4; }},
    {"refused image", Outcome::kFatalAlert,
     [](sim::RunOptions& o) {
       test_support::UpdateImage image = small_image();
       // Works on a fresh image; the shared one from small() keeps its section.
       image.remove(".rom");
       o.image = build(image).bytes;
     }},
    {"program fail", Outcome::kFatalAlert,
     [](sim::RunOptions& o) { o.faults = {fault("program-fail@0x20030")}; }},
    {"program late fail", Outcome::kFatalAlert,
     [](sim::RunOptions& o) { o.faults = {fault("program-late-fail@0x30000")}; }},
    {"program timeout", Outcome::kFatalAlert,
     [](sim::RunOptions& o) { o.faults = {fault("program-timeout@0x12000")}; }},
    {"erase fail", Outcome::kFatalAlert,
     [](sim::RunOptions& o) {
       // Blank sectors get no erase command, so an erase fault can strike only on a flash that has
       // something to erase. The other erase rows start from programmed() for the same reason.
       o.flash = programmed();
       o.faults = {fault("erase-fail@12")};
     }},
    {"erase late fail", Outcome::kFatalAlert,
     [](sim::RunOptions& o) {
       o.flash = programmed();
       o.faults = {fault("erase-late-fail@9")};
     }},
    {"erase timeout", Outcome::kFatalAlert,
     [](sim::RunOptions& o) {
       o.flash = programmed();
       o.faults = {fault("erase-timeout@70")};
     }},
    {"weak word retried", Outcome::kReturned, [](sim::RunOptions& o) { o.faults = {fault("weak@0x20040")}; }},
    {"weak word to the budget", Outcome::kTimeout,
     [](sim::RunOptions& o) {
       o.faults = {fault("weak@0x20040:1000000")};
       // Two simulated seconds. The row above ends in a return after its retries; with the large
       // count here the word is still failing when the budget runs out.
       o.budgetNs = 2'000'000'000;
     }},
    {"power cut after writes", Outcome::kPowerCut,
     [](sim::RunOptions& o) {
       o.flash = programmed();
       o.powerCutAfterWrites = 40'000;
       o.seed = 7;
     }},
    {"power cut at a time on a programmed flash", Outcome::kPowerCut,
     [](sim::RunOptions& o) {
       o.flash = programmed();
       o.powerCutAtNs = 1'500'000'000;
     }},
    {"power cut at a time on an erased flash", Outcome::kPowerCut,
     [](sim::RunOptions& o) { o.powerCutAtNs = 1'200'000'005; }},
    {"budget", Outcome::kTimeout, [](sim::RunOptions& o) { o.budgetNs = 700'000'000; }},
    {"words traced", Outcome::kReturned, [](sim::RunOptions& o) { o.traceFlashWords = true; }},
    {"signals traced", Outcome::kReturned, [](sim::RunOptions& o) { o.traceSignals = true; }},
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name for a
// parameter; without it the message would show the struct's raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ShortPaths : public testing::TestWithParam<Scenario> {};

TEST_P(ShortPaths, GiveTheGeneralPathsResult) {
  const Scenario& s = GetParam();
  sim::RunOptions options = options_for(small());
  s.setup(options);
  const sim::RunResult fast = run_with(options, true);
  // Checked against the table as well, since two runs that agree on the wrong ending would
  // otherwise pass.
  EXPECT_EQ(fast.outcome, s.outcome) << fast.details;
  expect_same_run(fast, run_with(options, false));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ShortPaths, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "weak word retried" becomes "weak_word_retried". Only
                           // spaces are replaced: a new row's name must hold no other punctuation
                           // and must be unique.
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// The whole road image, on an erased flash and again on the flash it left (every
// code sector erased for real): about a million words each.
TEST(ShortPathsOnTheRoad, FullUpdatesGiveTheGeneralPathsResult) {
  const BuiltImage road = build(test_support::road_image());
  sim::RunOptions options = options_for(road);
  const sim::RunResult first = run_with(options, true);
  // Must hold before going on: the flash this run leaves is the starting point of the second
  // update.
  ASSERT_EQ(first.outcome, Outcome::kReturned) << first.details;
  expect_same_run(first, run_with(options, false));
  options.flash = first.flash;
  const sim::RunResult second = run_with(options, true);
  ASSERT_EQ(second.outcome, Outcome::kReturned) << second.details;
  expect_same_run(second, run_with(options, false));
}

// Bus traffic the updater does not make, on a bare board both ways: the cycles the
// flash notes, unlock bypass, CFI, erase suspend and resume, wrong cycles, reads of
// every width, and the timer count at every width.
struct Access {
  // The width is in bits: 8, 16 or 32. A read leaves value at 0, and replay ignores it.
  bool write;
  unsigned width;
  uint32_t address;
  uint32_t value;
};

// Drives a board without the updater. The values read are dropped, so the two ways are compared by
// what finish() reports: time, flash, counts, violations, notes and events.
sim::RunResult replay(const std::vector<Access>& accesses, bool shortPaths) {
  sim::RunOptions options;
  options.shortPaths = shortPaths;
  sim::Board board(options);
  for (const Access& a : accesses) {
    if (a.write) {
      board.write(a.width, a.address, a.value);
    } else if (a.width == 16) {
      // Reads of 16 bits go through their own entry point, and the other widths through the
      // general read.
      board.read16(a.address);
    } else {
      board.read(a.width, a.address);
    }
  }
  return board.finish();
}

constexpr uint32_t kFlash = sim::Board::kFlashBase;
constexpr uint32_t kTimer = sim::Board::kTimerCount;

Access w(uint32_t address, uint32_t value) { return {true, 16, address, value}; }
Access r(uint32_t address, unsigned width = 16) { return {false, width, address, 0}; }

// The two unlock cycles, then the command. These are byte addresses: on the 16-bit bus 0xAAA is
// word 0x555 and 0x554 is word 0x2AA.
std::vector<Access> unlock(uint32_t command) {
  return {w(kFlash + 0xAAA, 0xAA), w(kFlash + 0x554, 0x55), w(kFlash + 0xAAA, command)};
}
// Takes the left list by value and returns it extended. A braced list cannot be an operand of +,
// which is why the cases spell out std::vector<Access>.
std::vector<Access> operator+(std::vector<Access> a, const std::vector<Access>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Access> polls(uint32_t address, int n) { return std::vector<Access>(size_t(n), r(address)); }

TEST(ShortPathsOnTheBus, OddTrafficGivesTheGeneralPathsResult) {
  const uint32_t sector9 = kFlash + 0x20000;
  // The first case is unlock(0xA0) with extra bits set: 0xAAAA and 0x1AAA end in 0xAAA, 0x5554
  // ends in 0x554, and the low byte of 0xFFAA is 0xAA.
  const struct {
    const char* name;
    std::vector<Access> accesses;
  } cases[] = {
      {"high data bits and long addresses",
       std::vector<Access>{w(kFlash + 0xAAAA, 0xFFAA), w(kFlash + 0x5554, 0x0055), w(kFlash + 0x1AAA, 0xA0),
                           w(sector9, 0x1234)} +
           polls(sector9, 6)},
      {"unlock bypass", unlock(0x20) + std::vector<Access>{w(kFlash, 0xA0), w(sector9 + 2, 0x00FF)} +
                            polls(sector9 + 2, 6) +
                            std::vector<Access>{w(kFlash, 0xAA), w(kFlash, 0x90), w(kFlash, 0x00)}},
      {"autoselect, CFI and back",
       unlock(0x90) + std::vector<Access>{r(kFlash), r(kFlash + 2), w(kFlash + 0xAA, 0x98),
                                          r(kFlash + 0x20, 32), w(kFlash, 0xF0), r(kFlash + 2, 8),
                                          w(kFlash, 0xF0), r(kFlash)}},
      {"erase suspended, program elsewhere, resumed",
       unlock(0x80) + unlock(0xAA) + std::vector<Access>{w(kFlash + 0x554, 0x55), w(sector9, 0x30)} +
           polls(sector9, 30) + std::vector<Access>{w(sector9, 0xB0)} + polls(sector9, 4) + unlock(0xA0) +
           std::vector<Access>{w(kFlash + 0x40000, 0x0F0F)} + polls(kFlash + 0x40000, 6) +
           std::vector<Access>{w(sector9, 0x30)} + polls(sector9, 40)},
      {"wrong cycles and widths",
       std::vector<Access>{w(kFlash + 0xAAA, 0xAA),
                           w(kFlash + 0xAAA, 0x55),
                           {true, 8, kFlash + 1, 0xAA},
                           {true, 32, kFlash, 0xF0},
                           r(kFlash + 3, 8),
                           r(kFlash + 4, 32)} +
           unlock(0xA0) + std::vector<Access>{w(sector9, 0x0000), w(sector9, 0xF0)} + polls(sector9, 4)},
      {"the timer count at every width",
       std::vector<Access>{r(kTimer, 32), r(kTimer, 16), r(kTimer, 8), r(kTimer, 32), r(kTimer, 16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::RunResult fast = replay(c.accesses, true);
    // Guards against comparing two runs in which no access was counted.
    EXPECT_GT(fast.accesses.total(), 0u);
    expect_same_run(fast, replay(c.accesses, false));
  }
}

// A read of the timer count of the wrong width is a violation, and otherwise like
// a 32-bit read: the count as the access begins, then the access's time.
TEST(ShortPathsOnTheBus, TimerCountReadsAlikeAtEveryWidth) {
  for (unsigned width : {8u, 16u}) {
    SCOPED_TRACE(width);
    // Both boards have default options, so only the access width differs. The braces matter: with
    // RunOptions() this line would declare a function.
    sim::Board right(sim::RunOptions{});
    sim::Board odd(sim::RunOptions{});
    for (int i = 0; i < 50; ++i) {
      // Both clocks move by the same 137 ns before each pair of reads, so the count is sampled at
      // many moments.
      right.clock().advance(137);
      odd.clock().advance(137);
      // Only the bits a narrow read can carry are compared: at width 8, a count of 0x1234 is
      // compared as 0x34.
      const uint32_t mask = width == 8 ? 0xFFu : 0xFFFFu;
      ASSERT_EQ(odd.read(width, kTimer) & mask, right.read(32, kTimer) & mask) << i;
      // The narrow read must also cost the same time; otherwise the boards would drift apart and
      // the later counts would be taken at different moments.
      ASSERT_EQ(odd.clock().nowNs, right.clock().nowNs) << i;
    }
    const sim::RunResult result = odd.finish();
    EXPECT_EQ(result.accesses.timer, 50u);
    // One violation for each of the 50 reads. An ASSERT, because the next check uses the first
    // element.
    ASSERT_EQ(result.protocolViolations.size(), 50u);
    EXPECT_EQ(
        result.protocolViolations[0].text,
        text_format("%u-bit access to the timer count register at 0xA0900084 (the register is 32 bits wide)",
                    width));
  }
}

}  // namespace
}  // namespace simtest
