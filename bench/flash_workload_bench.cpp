// The bare-metal flash workload (38 sector erases, 1.2 million word programs with
// data polling, a read-back of the whole flash) on each CPU of the ARM engine, in
// one process: wall time per run and the ratio between the CPUs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "engine_setups.h"
#include "snippet_image.h"

namespace {

using bench::Engine;

std::optional<std::vector<uint8_t>> workload_elf() {
  std::ifstream in(FLASHUPD_FLASH_WORKLOAD_ELF, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_FlashWorkload(benchmark::State& state) {
  std::optional<std::vector<uint8_t>> elf = workload_elf();
  if (!elf) {
    state.SkipWithError("no cross-built flash workload in this build");
    return;
  }
  // The workload runs in place of the updater; the image only has to load.
  sim::RunOptions options = emu_test::snippet_options({emu_test::kBxLr});
  options.budgetNs = 600'000'000'000;
  emu::ArmOptions arm;
  arm.updater = *elf;
  double ms[2] = {};
  sim::RunResult results[2];
  for (auto _ : state) {
    ms[0] += bench::milliseconds([&] { results[0] = bench::run_on(Engine::kDynarmic, options, arm); });
    ms[1] += bench::milliseconds([&] { results[1] = bench::run_on(Engine::kUnicorn, options, arm); });
  }
  for (const sim::RunResult& r : results) {
    if (r.outcome != sim::Outcome::kReturned || r.returnValue != 0) {
      state.SkipWithError(("the workload failed: " + r.details).c_str());
      return;
    }
  }
  if (results[0].simTimeNs != results[1].simTimeNs || results[0].flash != results[1].flash) {
    state.SkipWithError("the CPUs left different flashes or times");
    return;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["dynarmic_ms"] = ms[0] / n;
  state.counters["unicorn_ms"] = ms[1] / n;
  state.counters["unicorn_x_dynarmic"] = ms[1] / ms[0];
  state.counters["sim_s"] = static_cast<double>(results[0].simTimeNs) / 1e9;
  state.counters["flash_accesses"] = static_cast<double>(results[0].accesses.flash);
}
BENCHMARK(BM_FlashWorkload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
