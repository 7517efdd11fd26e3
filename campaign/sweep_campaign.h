// Running a power-cut campaign: the clean run that maps out the update's writes,
// then for each point a run cut there and a run again on the flash it left, each
// on a simulated board of its own, several at once in this process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "campaign/sweep_model.h"
#include "runs/prepare_run.h"

namespace flashupd {

// What every run of the campaign shares: the prepared run without cut or faults,
// the flash before the update and the one the clean run leaves.
struct SweepBase {
  PreparedRun run;
  std::vector<uint8_t> oldFlash;
  std::vector<uint8_t> newFlash;
  std::string cleanConsole;
  CleanRun clean;
  // Where a flash fault can take effect: the sectors the clean run erased (in the
  // order their erase was accepted) and the words it programmed with a 0 bit.
  std::vector<int> erasedSectors;
  std::vector<uint32_t> zeroWords;
};

// The clean run, with every flash write mapped out; its events (all but the
// word-level ones) into events when given.
SweepBase clean_run(PreparedRun run, std::vector<sim::Event>* events = nullptr);

// Live counts for a progress display.
struct SweepProgress {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> converged{0};
  std::atomic<uint64_t> failed{0};
};

// One point: the cut, the states it left, the run again and whether it converged.
PointResult run_point(const SweepBase& base, const CutPoint& cut, uint64_t seed);

// The points whose campaign indices are given, on up to jobs threads.
std::vector<PointResult> run_points(const SweepBase& base, const std::vector<CutPoint>& points,
                                    const std::vector<uint64_t>& indices, uint64_t campaignSeed,
                                    unsigned jobs, SweepProgress* progress = nullptr,
                                    const std::function<void()>& tick = {});

}  // namespace flashupd
