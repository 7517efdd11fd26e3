#include "cli/sweep_campaign.h"

#include <utility>

#include "cli/parallel_for.h"
#include "cli/sweep_points.h"
#include "cli/sweep_regions.h"
#include "cli/sweep_write_map.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

SweepBase clean_run(PreparedRun run, std::vector<sim::Event>* events) {
  SweepBase base;
  run.sim.faults.clear();
  run.sim.powerCutAfterWrites.reset();
  run.sim.powerCutAtNs.reset();
  run.sim.onEvent = nullptr;
  base.oldFlash = run.sim.flash ? *run.sim.flash : std::vector<uint8_t>(sim::layout::kFlashSize, 0xFF);

  WriteMapper mapper;
  PreparedRun mapped = run;
  mapped.sim.onFlashWrite = [&mapper](const sim::FlashWrite& w) { mapper.on_write(w); };
  if (events)
    mapped.sim.onEvent = [events](const sim::Event& e) {
      if (!e.is<sim::FlashProgram>()) events->push_back(e);
    };
  sim::RunResult result = execute_run(mapped);
  base.clean.outcome = sim::outcome_name(result.outcome);
  base.clean.timeNs = result.simTimeNs;
  base.clean.writeMap = mapper.finish();
  base.clean.writes = base.clean.writeMap.size();
  base.clean.phases = phase_spans(base.clean.writeMap);
  if (!base.clean.writeMap.empty()) base.clean.lastWriteNs = base.clean.writeMap.back().timeNs;
  base.newFlash = std::move(result.flash);
  base.cleanConsole = std::move(result.console);
  base.run = std::move(run);
  return base;
}

PointResult run_point(const SweepBase& base, const CutPoint& cut, uint64_t seed) {
  PointResult p;
  p.cut = cut;
  p.seed = seed;
  if (cut.afterWrites > 0) {
    const WriteInfo& w = base.clean.writeMap[cut.afterWrites - 1];
    p.phase = w.phase;
    p.sector = w.sector;
  }

  PreparedRun cutRun = base.run;
  cutRun.sim.seed = seed;
  if (cut.atTime)
    cutRun.sim.powerCutAtNs = cut.timeNs;
  else
    cutRun.sim.powerCutAfterWrites = cut.afterWrites;
  sim::RunResult cutResult = execute_run(cutRun);
  p.cutOutcome = sim::outcome_name(cutResult.outcome);
  p.regions = region_states(cutResult.flash, base.oldFlash, base.newFlash);

  // The board starts again on what the cut left, and the update runs once more.
  PreparedRun rerun = base.run;
  rerun.sim.flash = std::move(cutResult.flash);
  sim::RunResult again = execute_run(rerun);
  p.rerunOutcome = sim::outcome_name(again.outcome);
  p.converged = p.rerunOutcome == base.clean.outcome && again.flash == base.newFlash;
  return p;
}

std::vector<PointResult> run_points(const SweepBase& base, const std::vector<CutPoint>& points,
                                    const std::vector<uint64_t>& indices, uint64_t campaignSeed,
                                    unsigned jobs, SweepProgress* progress,
                                    const std::function<void()>& tick) {
  std::vector<PointResult> results(indices.size());
  parallel_for(
      indices.size(), jobs,
      [&](size_t i) {
        if (base.run.sim.stop && base.run.sim.stop->load()) return;  // stopped: the rest is not started
        const CutPoint& cut = points[indices[i]];
        results[i] = run_point(base, cut, point_seed(campaignSeed, cut));
        results[i].index = indices[i];
        if (progress) {
          (results[i].converged ? progress->converged : progress->failed).fetch_add(1);
          progress->done.fetch_add(1);
        }
      },
      tick);
  return results;
}

}  // namespace flashupd
