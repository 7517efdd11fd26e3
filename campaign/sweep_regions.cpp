/*
 * Classifies each region by comparing its bytes with the old and the new flash, and looks for a
 * blank region only when neither matches.
 */
#include "campaign/sweep_regions.h"

#include <algorithm>
#include <cstring>

namespace flashupd {

namespace {

bool same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, RegionSpan s) {
  // Nothing checks the sizes here: both buffers must reach at least s.end, which is exclusive.
  return std::memcmp(a.data() + s.start, b.data() + s.start, s.end - s.start) == 0;
}

RegionState state_of(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& oldFlash,
                     const std::vector<uint8_t>& newFlash, RegionSpan s) {
  // The order decides ties: a region with equal old and new content reads old, and one that was
  // already blank before the update reads old, not erased.
  if (same(flash, oldFlash, s)) return RegionState::kOld;
  if (same(flash, newFlash, s)) return RegionState::kNew;
  const bool erased =
      std::all_of(flash.begin() + s.start, flash.begin() + s.end, [](uint8_t b) { return b == 0xFF; });
  return erased ? RegionState::kErased : RegionState::kMixed;
}

}  // namespace

RegionStates region_states(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& oldFlash,
                           const std::vector<uint8_t>& newFlash) {
  RegionStates states{};
  for (int r = 0; r < kRegionCount; ++r)
    states[r] = state_of(flash, oldFlash, newFlash, region_span(static_cast<Region>(r)));
  return states;
}

}  // namespace flashupd
