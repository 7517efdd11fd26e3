// The campaign's progress bar on a terminal: points done, converged, failed, the
// rate and the time left, redrawn in place on one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>

#include "campaign/sweep_campaign.h"

namespace flashupd {

class ProgressBar {
 public:
  ProgressBar(std::ostream& out, bool enabled, uint64_t total);
  void draw(const SweepProgress& progress);
  // Clears the line.
  void finish();

 private:
  std::ostream& out_;
  bool enabled_;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

}  // namespace flashupd
