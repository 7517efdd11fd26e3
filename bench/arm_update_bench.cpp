// The demo update on the host engine and on both CPUs of the ARM engine, in one
// process: wall time per update and the ratios between them, with the bus
// accesses and board time the update stands for. The targets: arm/dynarmic at
// most 3x the host engine's time per update.
#include <benchmark/benchmark.h>

#include "engine_setups.h"

namespace {

using bench::Engine;

void report(benchmark::State& state, const sim::RunResult& result) {
  state.counters["sim_s"] = static_cast<double>(result.simTimeNs) / 1e9;
  state.counters["bus_accesses"] = static_cast<double>(result.accesses.total());
  state.counters["flash_accesses"] = static_cast<double>(result.accesses.flash);
  state.counters["timer_reads"] = static_cast<double>(result.accesses.timer);
}

bool same_effects(const sim::RunResult& a, const sim::RunResult& b) {
  return a.outcome == b.outcome && a.console == b.console && a.flash == b.flash && a.simTimeNs == b.simTimeNs;
}

// Each iteration runs the update once on each engine; the counters are the mean
// time per update on each and their ratios. dynarmic runs twice: on a CPU of its
// own as `flashupd run` does (the recompiler set up and the code translated in
// each run), and on a CPU kept in a pool from the last iteration, as the runs of
// a sweep are.
void BM_EnginesSideBySide(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  emu::CpuPool pool;
  emu::ArmOptions pooled;
  pooled.pool = &pool;
  bench::run_on(Engine::kDynarmic, options, pooled);  // the pool's CPU, made ahead
  enum { kHost, kDynarmic, kPooled, kUnicorn, kRuns };
  double ms[kRuns] = {};
  sim::RunResult results[kRuns];
  for (auto _ : state) {
    ms[kHost] += bench::milliseconds([&] { results[kHost] = bench::run_on(Engine::kHost, options); });
    ms[kDynarmic] +=
        bench::milliseconds([&] { results[kDynarmic] = bench::run_on(Engine::kDynarmic, options); });
    ms[kPooled] +=
        bench::milliseconds([&] { results[kPooled] = bench::run_on(Engine::kDynarmic, options, pooled); });
    ms[kUnicorn] +=
        bench::milliseconds([&] { results[kUnicorn] = bench::run_on(Engine::kUnicorn, options); });
    for (const sim::RunResult& r : results) benchmark::DoNotOptimize(r.flash.data());
  }
  if (!bench::update_completed(results[kHost]) || !same_effects(results[kHost], results[kDynarmic]) ||
      !same_effects(results[kHost], results[kPooled]) || !same_effects(results[kHost], results[kUnicorn])) {
    state.SkipWithError("the engines did not complete the same update");
    return;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["host_ms"] = ms[kHost] / n;
  state.counters["dynarmic_ms"] = ms[kDynarmic] / n;
  state.counters["dynarmic_pooled_ms"] = ms[kPooled] / n;
  state.counters["unicorn_ms"] = ms[kUnicorn] / n;
  state.counters["dynarmic_x_host"] = ms[kDynarmic] / ms[kHost];
  state.counters["dynarmic_pooled_x_host"] = ms[kPooled] / ms[kHost];
  state.counters["unicorn_x_host"] = ms[kUnicorn] / ms[kHost];
  state.counters["unicorn_x_dynarmic"] = ms[kUnicorn] / ms[kDynarmic];
  report(state, results[kHost]);
}
BENCHMARK(BM_EnginesSideBySide)->Unit(benchmark::kMillisecond)->Iterations(5);

// One engine at a time, as `flashupd run` uses it.
void BM_FullUpdate(benchmark::State& state) {
  Engine engine = static_cast<Engine>(state.range(0));
  state.SetLabel(bench::engine_name(engine));
  if (engine != Engine::kHost && !emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  sim::RunResult result;
  for (auto _ : state) {
    result = bench::run_on(engine, options);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (!bench::update_completed(result)) {
    state.SkipWithError("the update did not complete");
    return;
  }
  report(state, result);
}
BENCHMARK(BM_FullUpdate)->DenseRange(0, 2)->ArgName("engine")->Unit(benchmark::kMillisecond)->MinTime(3.0);

// With a CPU clock the instructions take board time: both CPUs put a block's
// instructions on the clock before its device accesses. sim_diff_pct is how far
// the two simulated times of the whole update lie apart. Without the clock
// (cpu_MHz 0) the instructions are only counted, and the times must agree.
void BM_CpuClock(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  emu::ArmOptions clocked;
  clocked.cpuHz = static_cast<uint64_t>(state.range(0)) * 1'000'000;
  clocked.countInstructions = true;
  sim::RunResult dynarmic, unicorn;
  emu::ArmStats dynarmicStats, unicornStats;
  double ms[2] = {};
  for (auto _ : state) {
    ms[0] += bench::milliseconds(
        [&] { dynarmic = bench::run_on(Engine::kDynarmic, options, clocked, &dynarmicStats); });
    ms[1] += bench::milliseconds(
        [&] { unicorn = bench::run_on(Engine::kUnicorn, options, clocked, &unicornStats); });
  }
  if (!bench::update_completed(dynarmic) || !bench::update_completed(unicorn) ||
      dynarmic.flash != unicorn.flash || dynarmic.console != unicorn.console) {
    state.SkipWithError("the CPUs did not complete the same update");
    return;
  }
  double n = static_cast<double>(state.iterations());
  double d = static_cast<double>(dynarmic.simTimeNs), u = static_cast<double>(unicorn.simTimeNs);
  state.counters["dynarmic_ms"] = ms[0] / n;
  state.counters["unicorn_ms"] = ms[1] / n;
  state.counters["dynarmic_sim_s"] = d / 1e9;
  state.counters["unicorn_sim_s"] = u / 1e9;
  state.counters["dynarmic_instructions"] = static_cast<double>(dynarmicStats.instructions);
  state.counters["unicorn_instructions"] = static_cast<double>(unicornStats.instructions);
  state.counters["sim_diff_pct"] = 100.0 * (d > u ? d - u : u - d) / u;
}
BENCHMARK(BM_CpuClock)->Arg(0)->Arg(200)->ArgName("cpu_MHz")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
