// Simulated time of the board, in nanoseconds. Advanced by every bus access and by
// device busy times; never by the host's own clock, so runs are deterministic.
#pragma once

#include <cstdint>

namespace sim {

struct SimClock {
  uint64_t nowNs = 0;
  void advance(uint64_t ns) { nowNs += ns; }
  void advance_to(uint64_t ns) {
    if (ns > nowNs) nowNs = ns;
  }
};

}  // namespace sim
