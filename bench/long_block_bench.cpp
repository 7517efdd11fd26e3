// An updater whose code is N zero words (andeq r0, r0, r0) and then b .: one
// straight stretch of conditional instructions, the code a damaged image's
// segment may point at. Each CPU's wall time for the whole run (translation
// included, as a fresh CPU makes it), N = 2,000, 32,000 and 64,000. The target:
// the time grows no faster than N, and the outcome is the same on both CPUs.
#include <benchmark/benchmark.h>

#include <vector>

#include "emu/arm_engine.h"
#include "snippet_image.h"

namespace {

constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .

void BM_ZeroWordsThenEndlessLoop(benchmark::State& state) {
  auto cpu = static_cast<emu::CpuKind>(state.range(0));
  std::vector<uint32_t> words(static_cast<size_t>(state.range(1)), 0);
  words.push_back(kBranchToSelf);
  sim::RunOptions options = emu_test::snippet_options(words);
  emu::ArmOptions arm;
  arm.cpu = cpu;
  sim::RunResult result;
  for (auto _ : state) result = emu::run_arm(options, arm);
  if (result.outcome != sim::Outcome::kWaitForever) {
    state.SkipWithError("the run did not reach the endless loop");
    return;
  }
  state.SetLabel(emu::cpu_name(cpu));
}
BENCHMARK(BM_ZeroWordsThenEndlessLoop)
    ->ArgsProduct({{static_cast<int>(emu::CpuKind::kDynarmic), static_cast<int>(emu::CpuKind::kUnicorn)},
                   {2'000, 32'000, 64'000}})
    ->ArgNames({"cpu", "words"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
