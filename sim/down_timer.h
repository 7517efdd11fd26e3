// The free-running 32-bit down-counter at 0xA0900084: one count per tick of
// 2,447,860 Hz, taken from the simulated clock; it wraps after zero.
#pragma once

#include <cstdint>

#include "sim/sim_clock.h"

namespace sim {

class DownTimer {
 public:
  static constexpr uint64_t kTicksPerSecond = 2'447'860;

  DownTimer(SimClock& clock, uint32_t start) : clock_(clock), start_(start) { recompute(0); }

  // The count now. The clock then moves on to the next tick: a program that polls
  // the counter sees it change on every reading, as at the counter's resolution.
  uint32_t read_and_advance() {
    uint64_t now = clock_.nowNs;
    if (now >= nextNs_) {
      step();
      if (now >= nextNs_) recompute(now);
    }
    clock_.advance_to(nextNs_);
    return start_ - static_cast<uint32_t>(tick_);
  }
  // The count at the current time, without moving the clock.
  uint32_t count() const { return start_ - static_cast<uint32_t>(ticks_at(clock_.nowNs)); }

  // Ticks elapsed at a time, and the first nanosecond of a tick.
  static uint64_t ticks_at(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kTicksPerSecond / kNsPerSecond);
  }
  static uint64_t tick_start(uint64_t tick) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(tick) * kNsPerSecond + kTicksPerSecond - 1) /
                                 kTicksPerSecond);
  }

 private:
  static constexpr uint64_t kNsPerSecond = 1'000'000'000;
  // One tick is kStepQuotient ns and kStepRemainder / kTicksPerSecond of a ns.
  static constexpr uint64_t kStepQuotient = kNsPerSecond / kTicksPerSecond;
  static constexpr uint64_t kStepRemainder = kNsPerSecond % kTicksPerSecond;

  // The next tick's start, kept exactly as a quotient and a remainder so that
  // stepping from tick to tick needs no division.
  void step() {
    ++tick_;
    nextQuotient_ += kStepQuotient;
    nextRemainder_ += kStepRemainder;
    if (nextRemainder_ >= kTicksPerSecond) {
      nextRemainder_ -= kTicksPerSecond;
      ++nextQuotient_;
    }
    nextNs_ = nextQuotient_ + (nextRemainder_ != 0);
  }
  void recompute(uint64_t now) {
    tick_ = ticks_at(now);
    unsigned __int128 scaled = static_cast<unsigned __int128>(tick_ + 1) * kNsPerSecond;
    nextQuotient_ = static_cast<uint64_t>(scaled / kTicksPerSecond);
    nextRemainder_ = static_cast<uint64_t>(scaled % kTicksPerSecond);
    nextNs_ = nextQuotient_ + (nextRemainder_ != 0);
  }

  SimClock& clock_;
  uint32_t start_;
  uint64_t tick_ = 0;  // the tick that the last reading saw
  uint64_t nextQuotient_ = 0;
  uint64_t nextRemainder_ = 0;
  uint64_t nextNs_ = 0;  // first nanosecond of tick_ + 1
};

}  // namespace sim
