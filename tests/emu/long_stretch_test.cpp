// A long straight stretch of code, as a damaged image's segment gives one when
// it points at zeros (every zero word is andeq r0, r0, r0): each CPU runs it to
// the same end, soon, and counts its instructions alike. And a loop that never
// reaches the bus still ends on the stop flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "cpu_param.h"
#include "emu/arm_engine.h"
#include "snippet_image.h"

namespace {

using emu::CpuKind;
using sim::Outcome;

constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .
constexpr size_t kStretch = 100'000;            // words: 400 KB, below the loader's stack

struct StretchCase {
  const char* name;
  std::vector<uint32_t> before;  // what runs ahead of the stretch
  uint32_t word;                 // the stretch's every word
  friend void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<uint32_t> stretch_words(const StretchCase& c) {
  std::vector<uint32_t> words = c.before;
  words.insert(words.end(), kStretch, c.word);
  words.push_back(kBranchToSelf);
  return words;
}

// Gives the test far longer than it needs, then ends the program: a CPU that
// takes minutes over one stretch would otherwise hold up the suite for hours.
// The CPU runs on the test's own thread: a thread that ran the recompiler keeps
// its signal stack, which the address sanitizer cannot take down when it ends.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : thread_([this, what = std::move(what)] {
          std::unique_lock<std::mutex> held(lock_);
          if (!wake_.wait_for(held, std::chrono::seconds(30), [this] { return done_; })) {
            std::fprintf(stderr, "%s: not done after 30 s\n", what.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> held(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

sim::RunResult run_or_give_up(const std::vector<uint32_t>& words, const emu::ArmOptions& arm,
                              emu::ArmStats* stats) {
  Watchdog watchdog(std::string("the stretch on ") + emu::cpu_name(arm.cpu));
  return emu::run_arm(emu_test::snippet_options(words), arm, stats);
}

class LongStretch : public testing::TestWithParam<StretchCase> {};

TEST_P(LongStretch, EndsSoonAndAlikeOnBothCpus) {
  std::vector<uint32_t> words = stretch_words(GetParam());
  const std::string end = "endless loop at pc 0x" + [&] {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(0x700000 + 4 * (words.size() - 1)));
    return std::string(hex);
  }();
  emu::ArmStats counted[2];
  for (CpuKind cpu : {CpuKind::kDynarmic, CpuKind::kUnicorn}) {
    SCOPED_TRACE(emu::cpu_name(cpu));
    emu::ArmOptions arm;
    arm.cpu = cpu;
    sim::RunResult plain = run_or_give_up(words, arm, nullptr);
    EXPECT_EQ(plain.outcome, Outcome::kWaitForever);
    EXPECT_EQ(plain.details, end);

    arm.cpuHz = 200'000'000;
    sim::RunResult clocked = run_or_give_up(words, arm, &counted[static_cast<int>(cpu)]);
    EXPECT_EQ(clocked.outcome, Outcome::kWaitForever);
    EXPECT_EQ(clocked.details, end);
    // Every instruction once, 5 ns each; the endless loop counts with its block,
    // which both CPUs enter before they stop at it.
    EXPECT_EQ(counted[static_cast<int>(cpu)].instructions, words.size());
    EXPECT_EQ(clocked.simTimeNs, 5 * words.size());
  }
}

// A cut stretch runs every instruction once: r0 counts them, in either state.
TEST(CutStretch, RunsEachInstructionOnceInEitherState) {
  std::vector<uint32_t> arm = {0xE3A00000 /* mov r0, #0 */};
  arm.insert(arm.end(), kStretch, 0xE2800001 /* add r0, r0, #1 */);
  arm.push_back(emu_test::kBxLr);

  std::vector<uint32_t> thumb = {0xE3A00000 /* mov r0, #0 */, 0xE28F1001 /* add r1, pc, #1 */,
                                 0xE12FFF11 /* bx r1: Thumb from the next word */};
  thumb.insert(thumb.end(), kStretch / 2, 0x30013001 /* adds r0, #1, twice */);
  thumb.push_back(0x46C04770 /* bx lr; nop */);

  for (CpuKind cpu : {CpuKind::kDynarmic, CpuKind::kUnicorn}) {
    for (const auto& words : {arm, thumb}) {
      SCOPED_TRACE(std::string(emu::cpu_name(cpu)) + (words == arm ? ", ARM" : ", Thumb"));
      emu::ArmOptions options;
      options.cpu = cpu;
      sim::RunResult r = run_or_give_up(words, options, nullptr);
      ASSERT_EQ(r.outcome, Outcome::kReturned) << r.details;
      EXPECT_EQ(r.returnValue, static_cast<int>(kStretch));
    }
  }
}

// Without a CPU clock, code that never reaches the bus takes no simulated time,
// and the board never looks at the stop flag: the CPU is asked to stop instead,
// and a CPU kept in a pool runs the next run as a new one would.
TEST(BusFreeLoop, EndsOnTheStopFlag) {
  const std::vector<uint32_t> spin = {0xE2800001 /* add r0, r0, #1 */, 0xEAFFFFFD /* b . - 4 */};
  for (CpuKind cpu : {CpuKind::kDynarmic, CpuKind::kUnicorn}) {
    SCOPED_TRACE(emu::cpu_name(cpu));
    emu::CpuPool pool;
    emu::ArmOptions arm;
    arm.cpu = cpu;
    arm.pool = &pool;
    std::atomic<bool> stop{false};
    sim::RunOptions options = emu_test::snippet_options(spin);
    options.stop = &stop;
    std::thread signal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the loop
      stop = true;
    });
    sim::RunResult interrupted;
    {
      Watchdog watchdog(std::string("the loop on ") + emu::cpu_name(cpu) + " after the stop flag");
      interrupted = emu::run_arm(options, arm);
    }
    signal.join();
    EXPECT_EQ(interrupted.outcome, Outcome::kInterrupted);

    sim::RunResult next =
        emu::run_arm(emu_test::snippet_options({0xE3A0002A /* mov r0, #42 */, emu_test::kBxLr}), arm);
    EXPECT_EQ(next.outcome, Outcome::kReturned);
    EXPECT_EQ(next.returnValue, 42);
  }
}

INSTANTIATE_TEST_SUITE_P(Stretch, LongStretch,
                         testing::Values(
                             // As the loader leaves the flags, Z is clear: every andeq is skipped.
                             StretchCase{"zero_words", {}, 0x00000000},
                             StretchCase{"zero_words_that_run", {0xE1500000 /* cmp r0, r0 */}, 0x00000000},
                             StretchCase{"unconditional", {}, 0xE1A00000 /* mov r0, r0 */}),
                         [](const testing::TestParamInfo<StretchCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
