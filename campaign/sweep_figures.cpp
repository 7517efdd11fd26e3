/*
 * Counts the points by result, then sorts pointers to them along the clean run and adds each
 * stretch between neighbours to the windows whose test it meets. The sums are turned into shares
 * of the clean run only after the last point. The caller's list keeps its order.
 */
#include "campaign/sweep_figures.h"

#include <algorithm>

namespace flashupd {

namespace {

bool bricked(RegionState s) { return s == RegionState::kErased || s == RegionState::kMixed; }

void shares(Window& w, const CleanRun& clean) {
  // An empty clean run gives a share of 0 instead of a division by zero.
  w.timeShare = clean.timeNs ? static_cast<double>(w.timeNs) / static_cast<double>(clean.timeNs) : 0;
  w.writeShare = clean.writes ? static_cast<double>(w.writes) / static_cast<double>(clean.writes) : 0;
}

}  // namespace

SweepFigures compute_figures(const CleanRun& clean, const std::vector<PointResult>& points) {
  SweepFigures f;
  f.tried = points.size();
  // A point of an older shard may say converged for a cut that never came.
  for (const PointResult& p : points) {
    f.converged += p.converged && p.exercised() ? 1 : 0;
    f.notExercised += p.exercised() ? 0 : 1;
  }
  // The two counts above exclude each other, so this cannot wrap: 10 tried, 7 converged and 1 not
  // exercised leave 2 failed.
  f.failed = f.tried - f.converged - f.notExercised;

  std::vector<const PointResult*> order;
  for (const PointResult& p : points) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const PointResult* a, const PointResult* b) {
    return a->cut.timeNs != b->cut.timeNs ? a->cut.timeNs < b->cut.timeNs
                                          : a->cut.afterWrites < b->cut.afterWrites;
  });
  auto boot = [](const PointResult& p) { return bricked(p.regions[static_cast<int>(Region::kBoot)]); };
  auto fpga = [](const PointResult& p) { return bricked(p.regions[static_cast<int>(Region::kFpga)]); };
  auto mixed = [](const PointResult& p) {
    return std::find(p.regions.begin(), p.regions.end(), RegionState::kMixed) != p.regions.end();
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const PointResult& p = *order[i];
    const PointResult* next = i + 1 < order.size() ? order[i + 1] : nullptr;
    // Write positions run from 1 (after the first write) to the last write.
    const uint64_t fromWrite = std::max<uint64_t>(p.cut.afterWrites, 1);
    // The end is exclusive, hence the + 1: with 100 writes, a last point after write 98 stands for
    // 98, 99 and 100, which is 101 - 98 = 3.
    const uint64_t toWrite = next ? std::max<uint64_t>(next->cut.afterWrites, 1) : clean.writes + 1;
    const uint64_t toTime = next ? next->cut.timeNs : clean.lastWriteNs;
    // Unsigned, so a point later than the last write must be held at 0 or the difference would
    // wrap.
    const uint64_t time = toTime > p.cut.timeNs ? toTime - p.cut.timeNs : 0;
    const uint64_t writes = toWrite > fromWrite ? toWrite - fromWrite : 0;
    // Writes count by the left point alone, time by either end: with a good point at write 4, 100
    // ns, and a bad one at write 9, 250 ns, this stretch adds 0 writes and 150 ns.
    auto count = [&](Window& w, bool (*bad)(const PointResult&)) {
      if (bad(p)) w.writes += writes;
      if (bad(p) || (next && bad(*next))) w.timeNs += time;
    };
    count(f.bootBricked, boot);
    count(f.fpgaBricked, fpga);
    count(f.anyMixed, mixed);
  }
  shares(f.bootBricked, clean);
  shares(f.fpgaBricked, clean);
  shares(f.anyMixed, clean);
  return f;
}

}  // namespace flashupd
