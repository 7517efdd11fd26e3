// The free-running 32-bit down-counter at 0xA0900084: one count per tick of
// 2,447,860 Hz, taken from the simulated clock; it wraps after zero.
#pragma once

#include <cstdint>

#include "sim/sim_clock.h"

namespace sim {

class DownTimer {
 public:
  static constexpr uint64_t kTicksPerSecond = 2'447'860;

  DownTimer(SimClock& clock, uint32_t start) : clock_(clock), start_(start) {}

  // The count now. The clock then moves on to the next tick: a program that polls
  // the counter sees it change on every reading, as at the counter's resolution.
  uint32_t read_and_advance();
  // The count at the current time, without moving the clock.
  uint32_t count() const;

  static uint64_t ticks_at(uint64_t ns) {
    return ns / 1'000'000'000 * kTicksPerSecond + ns % 1'000'000'000 * kTicksPerSecond / 1'000'000'000;
  }
  // The first nanosecond at which ticks_at is at least tick.
  static uint64_t tick_start(uint64_t tick);

 private:
  SimClock& clock_;
  uint32_t start_;
  // The tick that the last reading saw and the nanosecond at which the next begins.
  uint64_t tick_ = 0;
  uint64_t nextTickNs_ = 0;
};

}  // namespace sim
