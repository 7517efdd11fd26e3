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
// time per update on each and their ratios.
void BM_EnginesSideBySide(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  double ms[3] = {};
  sim::RunResult results[3];
  for (auto _ : state) {
    for (Engine e : {Engine::kHost, Engine::kDynarmic, Engine::kUnicorn}) {
      int i = static_cast<int>(e);
      ms[i] += bench::milliseconds([&] { results[i] = bench::run_on(e, options); });
      benchmark::DoNotOptimize(results[i].flash.data());
    }
  }
  if (!bench::update_completed(results[0]) || !same_effects(results[0], results[1]) ||
      !same_effects(results[0], results[2])) {
    state.SkipWithError("the engines did not complete the same update");
    return;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["host_ms"] = ms[0] / n;
  state.counters["dynarmic_ms"] = ms[1] / n;
  state.counters["unicorn_ms"] = ms[2] / n;
  state.counters["dynarmic_x_host"] = ms[1] / ms[0];
  state.counters["unicorn_x_host"] = ms[2] / ms[0];
  state.counters["unicorn_x_dynarmic"] = ms[2] / ms[1];
  report(state, results[0]);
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

// With a CPU clock the instructions take board time. Unicorn adds it per block
// before the block runs; dynarmic per run slice, so the devices see a clock that
// lags by up to a slice. sim_diff_pct is how far the two simulated times of the
// whole update lie apart.
void BM_CpuClock(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  emu::ArmOptions clocked;
  clocked.cpuHz = static_cast<uint64_t>(state.range(0)) * 1'000'000;
  sim::RunResult dynarmic, unicorn;
  double ms[2] = {};
  for (auto _ : state) {
    ms[0] += bench::milliseconds([&] { dynarmic = bench::run_on(Engine::kDynarmic, options, clocked); });
    ms[1] += bench::milliseconds([&] { unicorn = bench::run_on(Engine::kUnicorn, options, clocked); });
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
  state.counters["sim_diff_pct"] = 100.0 * (d > u ? d - u : u - d) / u;
}
BENCHMARK(BM_CpuClock)->Arg(200)->ArgName("cpu_MHz")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
