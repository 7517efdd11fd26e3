/*
 * Checks the arithmetic that turns a 32-bit down counter into a running tick count, and the delays
 * built on it. The tests share the globals timerLastCount and timerTickCount: they set a starting
 * state, script the values the timer register returns, then check the count and how many readings
 * were taken. That number shows on which reading a wait ended, so a wait that stops early or late
 * fails.
 */
#include "runtime/timebase.h"

#include <gtest/gtest.h>

#include "board/address_map.h"
#include "scripted_bus.h"

namespace {

constexpr uint32_t kTimer = board::kTimerCount;

size_t timer_reads(const test::ScriptedBus& bus) { return bus.accesses_at(kTimer, kTimer).size(); }

// Results round down. From 1000 us up only whole milliseconds count: 1999 gives the same 2447 as
// 1000. In the last row, 1754 * 2447860 still fits in 32 bits, while 1755 * 2447860 would not.
TEST(Timebase, DelayConversions) {
  struct Case {
    uint32_t us;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0},          {1, 2},           {40, 97},           {60, 146},          {100, 244},
      {999, 2445},     {1000, 2447},     {1500, 2447},       {1999, 2447},       {2000, 4895},
      {50000, 122393}, {150000, 367179}, {1000000, 2447860}, {1754999, 4293546},
  };
  for (const auto& c : cases) EXPECT_EQ(delay_ticks(c.us), c.ticks) << c.us << " us";
}

TEST(Timebase, TicksFollowTheDownCounter) {
  struct Case {
    uint32_t last;
    uint32_t now;
    uint32_t added;
  };
  const Case cases[] = {
      {100, 40, 60},       {100, 100, 0},
      {5, 0xFFFFFFF0, 20},  // across zero: one less than the plain difference
      {0, 0, 0},           {0xFFFFFFFF, 0, 0xFFFFFFFF},
      {0, 1, 0xFFFFFFFE},
  };
  for (const auto& c : cases) {
    test::ScriptedBus bus;
    timerLastCount = c.last;
    timerTickCount = 1000;
    bus.script(kTimer, {c.now});
    EXPECT_EQ(timer_ticks(), 1000 + c.added) << c.last << " -> " << c.now;
    EXPECT_EQ(timerLastCount, c.now);
    EXPECT_EQ(timer_reads(bus), 1u);
  }
}

// 0xFFFFFFF0 plus the 50 ticks counted down is 0x100000022, which keeps 0x22.
TEST(Timebase, RunningCountWrapsAroundModulo32Bits) {
  test::ScriptedBus bus;
  timerLastCount = 100;
  timerTickCount = 0xFFFFFFF0;
  bus.script(kTimer, {50});
  EXPECT_EQ(timer_ticks(), 0x22u);
}

TEST(Timebase, RestartAndElapsed) {
  test::ScriptedBus bus;
  timerTickCount = 777;
  bus.script(kTimer, {9000, 8000, 8000});
  timer_restart();
  EXPECT_EQ(timerLastCount, 9000u);
  EXPECT_EQ(timerTickCount, 0u);
  // 9000 down to 8000 is 1000 ticks since the restart, less the 600 passed in.
  EXPECT_EQ(timer_elapsed(600), 400u);
  EXPECT_EQ(timer_elapsed(2000), 0u - 1000u);  // 8000 read again: nothing added, difference wraps
}

// The first reading fixes the start, and the target is tested only after another one.
TEST(Timebase, ZeroDelayReturnsAfterOneFurtherReading) {
  test::ScriptedBus bus;
  timerLastCount = 500;
  bus.script(kTimer, {500, 500});
  delay_us(0);
  EXPECT_EQ(timer_reads(bus), 2u);
  EXPECT_TRUE(bus.all_scripted_reads_used());
}

TEST(Timebase, DelayWaitsUntilTheTargetIsReached) {
  test::ScriptedBus bus;
  bus.accessLimit = 100;
  timerLastCount = 10000;
  timerTickCount = 50;
  // start at 50 + 3; 97 ticks for 40 us: the wait ends on the reading that reaches 150.
  bus.script(kTimer, {9997, 9950, 9901, 9900, 0});
  delay_us(40);
  EXPECT_EQ(timer_reads(bus), 4u);
  EXPECT_EQ(timerTickCount, 150u);
}

TEST(Timebase, MicrosecondsBelowAWholeMillisecondAreDropped) {
  test::ScriptedBus bus;
  bus.accessLimit = 100;
  timerLastCount = 3000000;
  bus.script(kTimer, {3000000, 3000000 - 2446, 3000000 - 2447, 0});
  delay_us(1999);
  EXPECT_EQ(timer_reads(bus), 3u);
}

// restarts tells whether the wait zeroes the running count first, which costs one extra timer
// reading.
struct WrapCase {
  uint32_t ticks;
  bool restarts;
};

TEST(Timebase, WaitNearTheWrapOfTheRunningCount) {
  const WrapCase cases[] = {
      {0x200, true},  // would end past the wrap
      {0xFF, true},   // start + ticks is exactly 0xFFFFFFFF
      {0xFE, false},  // the last request that still fits before the wrap
      {0xFD, false},  // start + ticks + 1 = 0xFFFFFFFE
  };
  for (const auto& c : cases) {
    test::ScriptedBus bus;
    bus.accessLimit = 100;
    timerLastCount = 5000;
    timerTickCount = 0xFFFFFF00;
    if (c.restarts) {
      // start reading, restart reading, then one tick short of the target, then the target.
      bus.script(kTimer, {5000, 4000, 4000 - (c.ticks - 1), 4000 - c.ticks, 0});
      timer_wait(c.ticks);
      EXPECT_EQ(timerTickCount, c.ticks) << c.ticks;
      EXPECT_EQ(timer_reads(bus), 4u) << c.ticks;
    } else {
      bus.script(kTimer, {5000, 5000 - (c.ticks - 1), 5000 - c.ticks, 0});
      timer_wait(c.ticks);
      EXPECT_EQ(timerTickCount, 0xFFFFFF00 + c.ticks) << c.ticks;
      EXPECT_EQ(timer_reads(bus), 3u) << c.ticks;
    }
  }
}

}  // namespace
