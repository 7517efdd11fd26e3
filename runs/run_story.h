// What a finished run did, told for people: each sector's fate, the phases, the
// display texts and the flash operations as spans of simulated time, the console
// as time-stamped lines. Drawn from the run's result and its events only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runs/run_phase.h"
#include "sim/run.h"

namespace flashupd {

enum class SectorFate : uint8_t {
  kUntouched,
  kSkippedBlank,  // its erase step found it blank, so no erase command
  kErased,
  kWritten,
  kRewritten,  // written again after a failed verify
  kFailed,     // a flash fault took effect here
  kTorn,       // its erase, write or verify was under way when the power was cut
};
const char* sector_fate_name(SectorFate fate);  // "untouched", "skipped as blank", ...

struct SectorStory {
  int sector = 0;
  uint32_t start = 0, size = 0;
  SectorFate fate = SectorFate::kUntouched;
  int erases = 0, writes = 0;
};

struct Span {
  uint64_t start_ns = 0, end_ns = 0;
  std::string label;
};

struct PhaseStretch {
  uint64_t start_ns = 0, end_ns = 0;
  Phase phase = Phase::kIdentify;
};

struct FlashOpSpan {
  uint64_t start_ns = 0, end_ns = 0;
  FlashOp op = FlashOp::kErase;
  int sector = 0;
};
std::string flash_op_label(const FlashOpSpan& span);  // "erase 12", "write 12"

struct ConsoleLine {
  uint64_t t_ns = 0;  // when its first byte was sent
  std::string text;   // without the line end
};

struct RunStory {
  uint64_t end_ns = 0;
  std::vector<SectorStory> sectors;  // every sector, by address
  std::vector<PhaseStretch> phases;
  std::vector<Span> displays;  // text as shown, until the next text or the display going off
  std::vector<FlashOpSpan> flash_ops;
  std::vector<sim::LightsChange> lights;
  std::vector<std::pair<uint64_t, bool>> alert_low;  // alert line changes, true when low
  std::vector<ConsoleLine> console, mirror;
};

// events: the run's events as the board handed them on (the word-level program
// events are not needed).
RunStory tell_run(const sim::RunResult& result, const std::vector<sim::Event>& events);

}  // namespace flashupd
