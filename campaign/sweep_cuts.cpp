/*
 * Sorts the wanted cuts into a queue by write and a queue by time, then serves both from the
 * callbacks of a single run. An index into each queue moves forward as the run reaches its cuts,
 * and hand_over passes one cut's flash to take. When both queues are used up, or a hand-over is
 * refused, the callbacks raise the flag that stops the run.
 */
#include "campaign/sweep_cuts.h"

#include <algorithm>
#include <atomic>

#include "runs/execute_run.h"

namespace flashupd {

size_t take_cuts(const PreparedRun& run, std::vector<WantedCut> wanted,
                 const std::function<bool(size_t slot, std::vector<uint8_t> flash)>& take) {
  std::vector<WantedCut> byWrite, byTime;
  for (const WantedCut& w : wanted) (w.cut.atTime ? byTime : byWrite).push_back(w);
  // The callbacks compare only the head of a queue, so an unsorted list would leave later entries
  // waiting behind one already passed.
  std::stable_sort(byWrite.begin(), byWrite.end(), [](const WantedCut& a, const WantedCut& b) {
    return a.cut.afterWrites < b.cut.afterWrites;
  });
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const WantedCut& a, const WantedCut& b) { return a.cut.timeNs < b.cut.timeNs; });
  if (wanted.empty()) return 0;

  // The run's own stop flag ends it once nothing more is wanted from it.
  std::atomic<bool> done{false};
  // The copied run gets done as its stop flag, so the caller's flag is polled in hand_over instead
  // and takes effect at the next cut.
  const std::atomic<bool>* outside = run.sim.stop;
  size_t nextWrite = 0, nextTime = 0, given = 0;
  bool refused = false;
  auto finished = [&] { return refused || (nextWrite == byWrite.size() && nextTime == byTime.size()); };
  auto hand_over = [&](const WantedCut& w, const sim::NorFlash& flash) {
    if (outside && outside->load(std::memory_order_relaxed)) refused = true;
    if (!refused && !take(w.slot, flash.contents_if_cut(w.seed))) refused = true;
    if (!refused) ++given;
  };

  PreparedRun shared = run;
  shared.coverage.reset();  // a run that stands for parts of others counts for none
  shared.sim.powerCutAfterWrites.reset();
  shared.sim.powerCutAtNs.reset();
  shared.sim.onEvent = nullptr;
  shared.sim.keepEvents = false;
  shared.sim.stop = &done;
  if (!byWrite.empty()) {
    shared.sim.onFlashWrite = [&](const sim::FlashWrite& w) {
      // A loop, since several cuts may name the same write with different seeds; refused is tested
      // again because hand_over can set it.
      while (!refused && nextWrite < byWrite.size() && byWrite[nextWrite].cut.afterWrites == w.index)
        hand_over(byWrite[nextWrite++], *w.flash);
      if (finished()) done = true;
    };
  }
  for (const WantedCut& w : byTime) shared.sim.moments.push_back(w.cut.timeNs);
  if (!byTime.empty()) {
    shared.sim.onMoment = [&](uint64_t atNs, const sim::NorFlash& flash) {
      while (!refused && nextTime < byTime.size() && byTime[nextTime].cut.timeNs == atNs)
        hand_over(byTime[nextTime++], flash);
      if (finished()) done = true;
    };
  }
  execute_run(shared);
  return given;
}

}  // namespace flashupd
