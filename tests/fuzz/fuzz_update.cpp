// The whole update on the host engine with a fuzzed image in board RAM, on an
// erased flash, for at most 2 s of simulated time (the checks and the first
// sector operations; the console's 115200 baud makes time dear).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "sim/host_engine.h"
#include "sim/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::RunOptions options;
  options.image.assign(data, data + size);
  options.handover = 1;
  options.budgetNs = 2'000'000'000;
  options.keepEvents = false;
  // The alert line goes low only as the updater enters its fatal alert loop,
  // which blinks alike whatever the image held: the run stops there (within a
  // millisecond of simulated time) instead of blinking for a second, which was
  // most of a refused image's run.
  std::atomic<bool> fatal_loop_entered{false};
  options.stop = &fatal_loop_entered;
  options.onEvent = [&](const sim::Event& e) {
    if (const auto* alert = e.as<sim::AlertLevel>(); alert && !alert->high) fatal_loop_entered = true;
  };
  try {
    sim::run_host(options);
  } catch (const std::invalid_argument&) {
    // The loader refuses what does not fit in RAM.
  }
  return 0;
}
