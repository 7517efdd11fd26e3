// The eight progress lights: the pattern last latched, and every latch in order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/recorder.h"
#include "sim/records.h"
#include "sim/sim_clock.h"

namespace sim {

// Keeps the current light pattern and a time-stamped history, and passes each latch to the
// recorder and then to an optional callback.
class Lights {
 public:
  Lights(const SimClock& clock, Recorder& recorder) : clock_(clock), recorder_(recorder) {}

  void latch(uint8_t pattern) {
    pattern_ = pattern;
    // A latch that repeats the current pattern is stored and reported too, so history counts
    // latches and not just changes.
    history_.push_back({clock_.nowNs, pattern});
    recorder_.emit(LightsLatched{pattern});
    if (onLatch) onLatch(pattern);
  }

  std::function<void(uint8_t pattern)> onLatch;

  uint8_t pattern() const { return pattern_; }
  const std::vector<LightsChange>& history() const { return history_; }
  std::vector<LightsChange>& history() { return history_; }

 private:
  const SimClock& clock_;
  Recorder& recorder_;
  uint8_t pattern_ = 0;
  std::vector<LightsChange> history_;
};

}  // namespace sim
