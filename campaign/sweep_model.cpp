/*
 * Gives the plain campaign structures their few derived values: state names, whether a cut came,
 * and the phases as spans of the write map.
 */
#include "campaign/sweep_model.h"

#include "sim/run.h"

namespace flashupd {

const char* region_state_name(RegionState state) {
  switch (state) {
    case RegionState::kOld:
      return "old";
    case RegionState::kNew:
      return "new";
    case RegionState::kErased:
      return "erased";
    case RegionState::kMixed:
      return "mixed";
  }
  return "?";
}

bool PointResult::exercised() const { return cutOutcome == sim::outcome_name(sim::Outcome::kPowerCut); }

std::vector<PhaseSpan> phase_spans(const std::vector<WriteInfo>& map) {
  std::vector<PhaseSpan> spans;
  for (uint64_t i = 0; i < map.size(); ++i) {
    // Only neighbours are joined, so a phase that comes back opens a new span: phases A, A, B, A
    // give writes 1-2, 3-3 and 4-4.
    if (spans.empty() || spans.back().phase != map[i].phase)
      spans.push_back({map[i].phase, i + 1, i + 1, map[i].timeNs, map[i].timeNs});
    spans.back().lastWrite = i + 1;
    spans.back().endNs = map[i].timeNs;
  }
  return spans;
}

}  // namespace flashupd
