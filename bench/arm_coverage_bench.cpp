// What line coverage costs: the road update on the ARM engine's two CPUs without
// coverage, with their blocks counted, and with the lcov tracefile written from
// the updater ELF's line table as well.
#include <benchmark/benchmark.h>

#include "emu/arm_engine.h"
#include "emu/block_coverage.h"
#include "emu/lcov_writer.h"
#include "engine_setups.h"
#include "sim/run.h"
#include "update_image.h"
#include "updater_elf.h"

namespace {

// Arg 0: no coverage; 1: blocks counted; 2: counted and the tracefile written.
// Arg 1: the CPU, 0 dynarmic, 1 unicorn.
void BM_ArmUpdateCoverage(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  sim::RunResult result;
  size_t blocks = 0, tracefileBytes = 0;
  for (auto _ : state) {
    emu::BlockCoverage coverage;
    emu::ArmOptions arm;
    arm.cpu = state.range(1) == 0 ? emu::CpuKind::kDynarmic : emu::CpuKind::kUnicorn;
    if (state.range(0) > 0) arm.coverage = &coverage;
    result = emu::run_arm(options, arm);
    if (state.range(0) > 1) {
      std::string tracefile, error;
      if (!emu::write_lcov(coverage, *emu_test::updater_elf(), "bench", &tracefile, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      tracefileBytes = tracefile.size();
    }
    blocks = coverage.blocks.size();
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (result.outcome != sim::Outcome::kReturned) state.SkipWithError("the update did not complete");
  state.counters["distinct_blocks"] = static_cast<double>(blocks);
  state.counters["tracefile_bytes"] = static_cast<double>(tracefileBytes);
}
BENCHMARK(BM_ArmUpdateCoverage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"coverage", "unicorn"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
