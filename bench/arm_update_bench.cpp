// One full update of the road image on an erased flash, the cross-built updater
// running on the emulated ARM926: wall time per update, with the bus accesses and
// board time it stands for, beside the same update on the host engine.
#include <benchmark/benchmark.h>

#include "emu/arm_engine.h"
#include "sim/host_engine.h"
#include "update_image.h"
#include "updater_elf.h"

namespace {

sim::RunOptions road_options(bool withCode) {
  test_support::UpdateImage image = test_support::road_image();
  if (withCode) emu_test::carry_updater(image, *emu_test::updater_elf());
  sim::RunOptions options;
  options.image = image.build();
  options.handover = 1;  // back to the loader once the update is done
  return options;
}

bool completed(benchmark::State& state, const sim::RunResult& result) {
  if (result.outcome == sim::Outcome::kReturned && result.console.find("CODE OK") != std::string::npos)
    return true;
  state.SkipWithError("the update did not complete");
  return false;
}

void report(benchmark::State& state, const sim::RunResult& result) {
  state.counters["sim_s"] = static_cast<double>(result.simTimeNs) / 1e9;
  state.counters["bus_accesses"] = static_cast<double>(result.accesses.total());
  state.counters["flash_accesses"] = static_cast<double>(result.accesses.flash);
  state.counters["timer_reads"] = static_cast<double>(result.accesses.timer);
}

// The engine as `flashupd run --engine arm` uses it.
void BM_ArmFullUpdate(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = road_options(true);
  sim::RunResult result;
  for (auto _ : state) {
    result = emu::run_arm(options);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (completed(state, result)) report(state, result);
}
BENCHMARK(BM_ArmFullUpdate)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Counting the instructions costs a call per translated block; with a CPU clock
// the instructions also take board time.
void BM_ArmFullUpdateCounted(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = road_options(true);
  emu::ArmOptions arm;
  arm.countInstructions = true;
  arm.cpuHz = static_cast<uint64_t>(state.range(0)) * 1'000'000;
  sim::RunResult result;
  emu::ArmStats stats;
  for (auto _ : state) {
    result = emu::run_arm(options, arm, &stats);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (!completed(state, result)) return;
  report(state, result);
  state.counters["instructions"] = static_cast<double>(stats.instructions);
  state.counters["blocks"] = static_cast<double>(stats.blocks);
  state.counters["stack_bytes"] = static_cast<double>(stats.stackUsed);
}
BENCHMARK(BM_ArmFullUpdateCounted)
    ->Arg(0)
    ->Arg(200)
    ->ArgName("cpu_MHz")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);

// The same update on the host engine, for the ratio.
void BM_HostFullUpdate(benchmark::State& state) {
  sim::RunOptions options = road_options(false);
  sim::RunResult result;
  for (auto _ : state) {
    result = sim::run_host(options);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (completed(state, result)) report(state, result);
}
BENCHMARK(BM_HostFullUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
