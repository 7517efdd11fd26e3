// What a power-cut campaign finds, as plain data: the update's flash writes, the
// result of each cut point and the figures over them. The table, the JSON output,
// the merge of shards and any other view are drawn from these structures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runs/flash_regions.h"
#include "runs/run_phase.h"
#include "sim/engine.h"

namespace flashupd {

// What a region holds after a cut, against the flash before the update (old) and
// after the clean run (new). A region the update leaves as it was reads "old".
enum class RegionState : uint8_t { kOld, kNew, kErased, kMixed };
const char* region_state_name(RegionState state);  // "old", "new", "erased", "mixed"
using RegionStates = std::array<RegionState, kRegionCount>;

// The command a flash write is a cycle of.
enum class Command : uint8_t { kProgram, kErase, kOther };

// One bus write of the clean run to the flash window.
struct WriteInfo {
  uint64_t timeNs;
  int sector;  // of the command the write belongs to; -1 for one that names no sector
  Phase phase;
  Command command;
  bool commandEnd;  // the command's last cycle: a program or erase starts with it
};

// A cut point: the power fails right after write N, or at a simulated time.
struct CutPoint {
  uint64_t afterWrites = 0;  // writes the flash took before the cut (0 with a time point before any)
  bool atTime = false;       // drawn in time: the cut is at timeNs rather than after a write
  uint64_t timeNs = 0;       // when the power fails (for a write point, the time of write N)
};

struct PointResult {
  uint64_t index = 0;  // place in the campaign's list of points, the same in every shard
  CutPoint cut;
  uint64_t seed = 0;  // what the torn operation leaves, derived from the campaign seed and the point
  Phase phase = Phase::kIdentify;
  int sector = -1;
  RegionStates regions{};
  std::string cutOutcome;    // "power-cut", or how the run ended before the cut came
  std::string rerunOutcome;  // the run again without a cut, on the flash the cut left
  // The cut came, and the rerun ended as the clean run did, with exactly its flash.
  bool converged = false;
  std::vector<std::string> replay;  // the flashupd run commands that replay a point that did not converge
  // The cut came: a point whose run ended before it tested nothing.
  bool exercised() const;
};

// A share of the update during which a cut leaves a region in a bad state.
struct Window {
  uint64_t timeNs = 0;
  uint64_t writes = 0;
  double timeShare = 0;   // of the clean run's simulated time
  double writeShare = 0;  // of its flash writes
};

struct SweepFigures {
  uint64_t tried = 0;
  uint64_t converged = 0;
  uint64_t failed = 0;        // the cut came and the rerun did not converge
  uint64_t notExercised = 0;  // the cut never came
  Window bootBricked;         // the boot region neither its old nor its new content
  Window fpgaBricked;         // the FPGA sector neither old nor new
  Window anyMixed;            // some region mixed
};

// A stretch of the clean run's writes in one phase.
struct PhaseSpan {
  Phase phase;
  uint64_t firstWrite, lastWrite;  // write numbers, from 1
  uint64_t startNs, endNs;         // times of those writes
  bool operator==(const PhaseSpan&) const = default;
};

// The clean run the campaign measures against.
struct CleanRun {
  std::string outcome;
  uint64_t timeNs = 0;              // simulated time of the whole run
  uint64_t writes = 0;              // its flash bus writes
  uint64_t lastWriteNs = 0;         // time of the last one
  std::vector<PhaseSpan> phases;    // in the order of the update
  std::vector<WriteInfo> writeMap;  // index i is write i + 1; not kept in shard files
};

std::vector<PhaseSpan> phase_spans(const std::vector<WriteInfo>& writeMap);

struct SweepCampaign {
  // What was swept, as given: enough to tell shards of one campaign apart from others.
  std::string image;
  std::string flash;  // empty: an erased flash
  sim::Engine engine = sim::Engine::kHost;
  std::string cpu;      // with the arm engine: its CPU, "dynarmic" or "unicorn"
  uint64_t cpuMhz = 0;  // with the arm engine: its CPU clock (0: instructions take no time)
  std::string pointsSpec;
  uint64_t seed = 1;
  std::vector<std::string> runOptions;  // the run options common to every replay command
  uint64_t totalPoints = 0;             // points of the whole campaign, over all shards
  unsigned shard = 1, shards = 1;       // this part: the K-th of N interleaved slices
  CleanRun clean;
  std::vector<PointResult> points;  // in campaign order
  SweepFigures figures;
};

}  // namespace flashupd
