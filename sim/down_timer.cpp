/*
 * Derives a falling 32-bit count from simulated nanoseconds; a reading also pushes the clock to
 * the next tick's start.
 */
#include "sim/down_timer.h"

namespace sim {

uint64_t DownTimer::tick_start(uint64_t tick) {
  // ceil(tick * 1e9 / rate), split so that the product cannot overflow.
  uint64_t seconds = tick / kTicksPerSecond;
  uint64_t rest = tick % kTicksPerSecond;
  // Rounds up: tick 1 starts at 409 ns, as 1e9 / 2,447,860 is about 408.5.
  return seconds * 1'000'000'000 + (rest * 1'000'000'000 + kTicksPerSecond - 1) / kTicksPerSecond;
}

uint32_t DownTimer::count() const { return start_ - static_cast<uint32_t>(ticks_at(clock_.now_ns)); }

uint32_t DownTimer::read_and_advance() {
  uint64_t now = clock_.now_ns;
  if (now >= nextTickNs_) {
    tick_ = ticks_at(now);
    nextTickNs_ = tick_start(tick_ + 1);
  }
  uint32_t value = start_ - static_cast<uint32_t>(tick_);
  clock_.advance_to(nextTickNs_);
  return value;
}

}  // namespace sim
