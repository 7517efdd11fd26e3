#include "runtime/timebase.h"

#include "board/address_map.h"
#include "board/bus_access.h"

MODULE_STATE uint32_t timerLastCount = 0;
MODULE_STATE uint32_t timerTickCount = 0;

uint32_t timer_ticks() {
  uint32_t now = board::read32(board::kTimerCount);
  if (now <= timerLastCount) {
    timerTickCount += timerLastCount - now;
  } else {
    // The counter passed zero since the last reading and went on from its top.
    timerTickCount += timerLastCount + 0xFFFFFFFFu - now;
  }
  timerLastCount = now;
  return timerTickCount;
}

void timer_restart() {
  timerLastCount = board::read32(board::kTimerCount);
  timerTickCount = 0;
}

uint32_t timer_elapsed(uint32_t base) { return timer_ticks() - base; }

uint32_t delay_ticks(uint32_t microseconds) {
  // Below a millisecond the product still fits 32 bits; above, whole milliseconds only.
  if (microseconds < 1000) return microseconds * board::kTimerTicksPerSecond / 1000000u;
  return (microseconds / 1000u) * board::kTimerTicksPerSecond / 1000u;
}

void timer_wait(uint32_t ticks) {
  uint32_t start = timer_elapsed(0);
  uint32_t target = start + ticks;
  // A target at or past the running count's wrap could never be reached: count from 0 instead.
  if (start + ticks + 1 < start) {
    timer_restart();
    target = ticks;
  }
  while (timer_ticks() < target) {
  }
}

void delay_us(uint32_t microseconds) { timer_wait(delay_ticks(microseconds)); }

void timebase_reset_state() {
  timerLastCount = 0;
  timerTickCount = 0;
}
