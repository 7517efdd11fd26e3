// The host build of the updater, compiled for gcov, run once on the simulated
// board as `flashupd run IMAGE [--fault SPEC]...` runs it by default (hand-over
// word 1). Its line counts go to the .gcda files beside its objects, where the
// coverage tests read them to hold the ARM engine's counts against.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/flash_fault.h"
#include "sim/host_engine.h"
#include "sim/run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [FAULT...]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 2;
  }
  sim::RunOptions options;
  options.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  options.handover = 1;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    std::optional<sim::FlashFault> fault = sim::parse_flash_fault(argv[i], &error);
    if (!fault) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 2;
    }
    options.faults.push_back(*fault);
  }
  sim::RunResult result = sim::run_host(options);
  std::printf("%s\n", sim::outcome_name(result.outcome));
  return 0;
}
