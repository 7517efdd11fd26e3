#include "cli/sweep_cuts.h"

#include <algorithm>
#include <atomic>

namespace flashupd {

size_t take_cuts(const PreparedRun& run, std::vector<WantedCut> wanted,
                 const std::function<bool(size_t slot, std::vector<uint8_t> flash)>& take) {
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const WantedCut& a, const WantedCut& b) { return a.afterWrites < b.afterWrites; });
  if (wanted.empty()) return 0;

  // The run's own stop flag ends it once nothing more is wanted from it.
  std::atomic<bool> done{false};
  const std::atomic<bool>* outside = run.sim.stop;
  size_t next = 0, given = 0;
  PreparedRun shared = run;
  shared.coverage.reset();  // a run that stands for parts of others counts for none
  shared.sim.powerCutAfterWrites.reset();
  shared.sim.powerCutAtNs.reset();
  shared.sim.onEvent = nullptr;
  shared.sim.keepEvents = false;
  shared.sim.stop = &done;
  shared.sim.onFlashWrite = [&](const sim::FlashWrite& w) {
    if (next == wanted.size()) return;
    if (outside && outside->load(std::memory_order_relaxed)) {
      next = wanted.size();
      done = true;
      return;
    }
    while (next < wanted.size() && wanted[next].afterWrites == w.index) {
      if (!take(wanted[next].slot, w.flash->contents_if_cut(wanted[next].seed))) {
        next = wanted.size();
        done = true;
        return;
      }
      ++next;
      ++given;
    }
    if (next == wanted.size()) done = true;
  };
  execute_run(shared);
  return given;
}

}  // namespace flashupd
