// The whole update on the host engine with a fuzzed image in board RAM, on an
// erased flash, for at most 2 s of simulated time (the checks and the first
// sector operations; the console's 115200 baud makes time dear).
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
  try {
    sim::run_host(options);
  } catch (const std::invalid_argument&) {
    // The loader refuses what does not fit in RAM.
  }
  return 0;
}
