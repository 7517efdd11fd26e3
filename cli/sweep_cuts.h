// What the campaign's write points leave, taken from one run of the update rather
// than from one run cut at each of them. Up to write N, a run cut right after it
// makes the same accesses as a run without a cut; so the flash part as it stands
// just after write N of the uncut run, cut there, leaves exactly the flash the run
// cut at N leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cli/run_command.h"

namespace flashupd {

struct WantedCut {
  uint64_t afterWrites;  // from 1 to the run's writes
  uint64_t seed;         // what the torn operation leaves
  size_t slot;           // the caller's name for it
};

// Runs the update once (run as given, without a cut) and hands over the flash each
// wanted cut leaves, in the order of the writes. The run ends soon after the last
// cut, or when take returns false, or when run's stop flag is raised. Returns the
// number of cuts handed over.
size_t take_cuts(const PreparedRun& run, std::vector<WantedCut> wanted,
                 const std::function<bool(size_t slot, std::vector<uint8_t> flash)>& take);

}  // namespace flashupd
