// Power-cut campaign speed on the road image (the demo's section sizes) replacing
// an older one: a single full update, one sweep point the plain way (a run cut at
// a write and a full run again on what it left), points as a campaign runs them
// (the cuts from one shared run), on each engine, and the whole edges campaign on
// eight jobs in this process. Compare a point with a single run of the same
// engine, measured in the same run of this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "campaign/sweep_campaign.h"
#include "campaign/sweep_points.h"
#include "runs/execute_run.h"
#include "update_image.h"
#include "updater_elf.h"

namespace {

using flashupd::CutPoint;
using flashupd::PreparedRun;
using flashupd::SweepBase;

// The old image's flash, and the campaign's base for the new image on it.
const SweepBase& base(bool arm) {
  static const SweepBase* bases[2] = {nullptr, nullptr};
  if (!bases[arm]) {
    test_support::UpdateImage image = test_support::road_image(1);
    test_support::UpdateImage old = test_support::road_image(2, {0xE000, 0xE0000, 0x150000, 0xD000, 0x9000});
    if (arm) emu_test::carry_updater(image, *emu_test::updater_elf());
    PreparedRun before;
    before.engine = sim::Engine::kHost;
    before.sim.image = old.build();
    before.sim.handover = 1;
    PreparedRun run;
    run.engine = arm ? sim::Engine::kArm : sim::Engine::kHost;
    run.sim.image = image.build();
    run.sim.handover = 1;
    run.sim.keepEvents = false;
    run.sim.flash = flashupd::execute_run(before).flash;
    bases[arm] = new SweepBase(flashupd::clean_run(run));
  }
  return *bases[arm];
}

bool usable(benchmark::State& state, bool arm) {
  if (arm && !emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return false;
  }
  return true;
}

void BM_SingleRun(benchmark::State& state) {
  const bool arm = state.range(0) != 0;
  if (!usable(state, arm)) return;
  const SweepBase& b = base(arm);
  for (auto _ : state) {
    sim::RunResult r = flashupd::execute_run(b.run);
    benchmark::DoNotOptimize(r.flash.data());
  }
  state.counters["sim_s"] = static_cast<double>(b.clean.timeNs) / 1e9;
  state.counters["flash_writes"] = static_cast<double>(b.clean.writes);
}
BENCHMARK(BM_SingleRun)->Arg(0)->Arg(1)->ArgName("arm")->Unit(benchmark::kMillisecond)->UseRealTime();

// One point the plain way: a run of its own cut at the write, and the run again.
// Points spread over the update's writes, taken in turn.
void BM_PointAlone(benchmark::State& state) {
  const bool arm = state.range(0) != 0;
  if (!usable(state, arm)) return;
  const SweepBase& b = base(arm);
  const std::vector<CutPoint> points = flashupd::choose_points("random:64", b.clean, 5);
  size_t i = 0, converged = 0, tried = 0;
  for (auto _ : state) {
    const CutPoint& cut = points[i++ % points.size()];
    flashupd::PointResult p = flashupd::run_point(b, cut, flashupd::point_seed(5, cut));
    converged += p.converged ? 1 : 0;
    ++tried;
  }
  if (converged != tried) state.SkipWithError("a point did not converge");
  state.counters["points_per_s"] =
      benchmark::Counter(static_cast<double>(tried), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointAlone)->Arg(0)->Arg(1)->ArgName("arm")->Unit(benchmark::kMillisecond)->UseRealTime();

// Points as a campaign runs them, on one job: the cuts taken from one shared run,
// then the run again on each. The time is the process's CPU time, the shared run's
// thread included, so points_per_s is points per second of one core.
void BM_SweepPoints(benchmark::State& state) {
  const bool arm = state.range(0) != 0;
  if (!usable(state, arm)) return;
  const SweepBase& b = base(arm);
  const std::vector<CutPoint> points = flashupd::choose_points("random:24", b.clean, 5);
  const std::vector<uint64_t> all = flashupd::shard_indices(points.size(), 1, 1);
  size_t converged = 0, tried = 0;
  for (auto _ : state) {
    for (const flashupd::PointResult& p : flashupd::run_points(b, points, all, 5, 1)) {
      converged += p.converged ? 1 : 0;
      ++tried;
    }
  }
  if (converged != tried) state.SkipWithError("a point did not converge");
  state.counters["points_per_s"] =
      benchmark::Counter(static_cast<double>(tried), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SweepPoints)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("arm")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The whole edges campaign, eight points at a time.
void BM_EdgesCampaign(benchmark::State& state) {
  const bool arm = state.range(0) != 0;
  if (!usable(state, arm)) return;
  const SweepBase& b = base(arm);
  const std::vector<CutPoint> points = flashupd::choose_points("edges", b.clean, 1);
  std::vector<uint64_t> all = flashupd::shard_indices(points.size(), 1, 1);
  for (auto _ : state) {
    auto results = flashupd::run_points(b, points, all, 1, 8);
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["points"] = static_cast<double>(points.size());
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_EdgesCampaign)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("arm")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
