// What the campaign's cuts leave, taken from one run of the update rather than
// from one run cut at each point. Up to its cut (right after write N, or at the
// access that reaches time T), a cut run makes the same accesses as a run without
// a cut; so the flash part as it stands there in the uncut run, cut on a copy,
// leaves exactly the flash the cut run leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "campaign/sweep_model.h"
#include "runs/prepare_run.h"

namespace flashupd {

struct WantedCut {
  CutPoint cut;   // after a write from 1 to the run's writes, or at a time before its end
  uint64_t seed;  // what the torn operation leaves
  size_t slot;    // the caller's name for it
};

// Runs the update once (run as given, without a cut) and hands over the flash each
// wanted cut leaves, in the order the run reaches them. The run ends soon after
// the last cut, or when take returns false, or when run's stop flag is raised.
// Returns the number of cuts handed over: a cut at a time that the run reaches
// only as it ends is not (a run cut there may end otherwise).
size_t take_cuts(const PreparedRun& run, std::vector<WantedCut> wanted,
                 const std::function<bool(size_t slot, std::vector<uint8_t> flash)>& take);

}  // namespace flashupd
