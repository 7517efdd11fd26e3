/*
 * Gives the campaign's phases, regions and states their names, places the regions in the flash,
 * and folds the clean run's list of writes into phases. The short names go into the JSON, while
 * phase titles are wording for readers of the report.
 */
#include "cli/sweep_model.h"

#include "sim/board_layout.h"
#include "sim/run.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// phase added without a name.
const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kIdentify:
      return "identify";
    case Phase::kFpgaSector:
      return "fpga-sector";
    case Phase::kCodeErase:
      return "code-erase";
    case Phase::kCodeWrite:
      return "code-write";
    case Phase::kBootRegion:
      return "boot-region";
    case Phase::kOther:
      return "other";
  }
  return "?";
}

const char* phase_title(Phase phase) {
  switch (phase) {
    case Phase::kIdentify:
      return "identification";
    case Phase::kFpgaSector:
      return "FPGA sector";
    case Phase::kCodeErase:
      return "code erase pass";
    case Phase::kCodeWrite:
      return "code writes";
    case Phase::kBootRegion:
      return "boot region";
    case Phase::kOther:
      return "other sectors";
  }
  return "?";
}

// These are also the keys of each point's "regions" object, so renaming one makes existing shard
// files unreadable.
const char* region_name(Region region) {
  switch (region) {
    case Region::kBoot:
      return "boot";
    case Region::kSector7:
      return "sector7";
    case Region::kFpga:
      return "fpga";
    case Region::kCode:
      return "code";
  }
  return "?";
}

// The spans adjoin, each starting where the one before ends, and together run from 0 to the flash
// size. Moving one boundary means moving it in both neighbours.
RegionSpan region_span(Region region) {
  switch (region) {
    case Region::kBoot:
      return {0, kBootBlockSize};
    case Region::kSector7:
      return {kBootBlockSize, sim::layout::sector_start(kFpgaSector)};
    case Region::kFpga:
      return {sim::layout::sector_start(kFpgaSector), kCodeRegionStart};
    case Region::kCode:
      break;
  }
  return {kCodeRegionStart, sim::layout::kFlashSize};
}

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

// A phase that comes back gets a span of its own: kCodeErase, kCodeErase, kCodeWrite, kCodeErase
// gives writes 1-2, 3-3 and 4-4. A span ends at its last write's time, not at the next span's
// start.
std::vector<PhaseSpan> phase_spans(const std::vector<WriteInfo>& map) {
  std::vector<PhaseSpan> spans;
  for (uint64_t i = 0; i < map.size(); ++i) {
    if (spans.empty() || spans.back().phase != map[i].phase)
      spans.push_back({map[i].phase, i + 1, i + 1, map[i].timeNs, map[i].timeNs});
    spans.back().lastWrite = i + 1;
    spans.back().endNs = map[i].timeNs;
  }
  return spans;
}

}  // namespace flashupd
