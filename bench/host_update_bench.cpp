// One full update of the road image on an erased flash, run natively against the
// simulated board: wall time per update, and the board time it stands for.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "sim/host_engine.h"
#include "update_image.h"

namespace {

void BM_FullUpdateErasedFlash(benchmark::State& state) {
  sim::RunOptions options;
  options.image = test_support::road_image().build();
  options.handover = 1;  // back to the loader once the update is done
  sim::RunResult result;
  for (auto _ : state) {
    result = sim::run_host(options);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (result.outcome != sim::Outcome::kReturned || result.console.find("CODE OK\r\n") == std::string::npos) {
    state.SkipWithError("the update did not complete");
    return;
  }
  state.counters["sim_s"] = static_cast<double>(result.simTimeNs) / 1e9;
  state.counters["bus_accesses"] = static_cast<double>(result.accesses.total());
  state.counters["flash_accesses"] = static_cast<double>(result.accesses.flash);
  state.counters["timer_reads"] = static_cast<double>(result.accesses.timer);
  state.counters["events"] = static_cast<double>(result.events.size());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FullUpdateErasedFlash)->Unit(benchmark::kMillisecond);

// The same image again on the flash the first update left: every code sector now
// needs its erase, which makes the board time about a minute.
void BM_SecondUpdate(benchmark::State& state) {
  sim::RunOptions options;
  options.image = test_support::road_image().build();
  options.handover = 1;
  options.flash = sim::run_host(options).flash;
  sim::RunResult result;
  for (auto _ : state) {
    result = sim::run_host(options);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (result.outcome != sim::Outcome::kReturned) {
    state.SkipWithError("the update did not complete");
    return;
  }
  state.counters["sim_s"] = static_cast<double>(result.simTimeNs) / 1e9;
  state.counters["bus_accesses"] = static_cast<double>(result.accesses.total());
}
BENCHMARK(BM_SecondUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
