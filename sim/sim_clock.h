// Simulated time of the board, in nanoseconds. Advanced by every bus access and by
// device busy times; never by the host's own clock, so runs are deterministic.
#pragma once

#include <cstdint>

namespace sim {

// The moment ns after at. The clock's range ends at UINT64_MAX, the moment that
// never comes: a time beyond it is that moment, not one wrapped around to the start.
constexpr uint64_t later(uint64_t at, uint64_t ns) {
  uint64_t sum;
  return __builtin_add_overflow(at, ns, &sum) ? UINT64_MAX : sum;
}

struct SimClock {
  uint64_t nowNs = 0;
  void advance(uint64_t ns) { nowNs = later(nowNs, ns); }
  void advance_to(uint64_t ns) {
    if (ns > nowNs) nowNs = ns;
  }
};

}  // namespace sim
