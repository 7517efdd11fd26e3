// A run request checked and made ready: the board's options, the inputs read,
// the engine chosen. Nothing runs and nothing is written here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emu/arm_cpu.h"
#include "runs/run_coverage.h"
#include "runs/run_request.h"
#include "sim/run.h"

namespace flashupd {

struct PreparedRun {
  sim::RunOptions sim;
  sim::Engine engine = sim::Engine::kHost;
  std::optional<emu::CpuKind> cpu;  // with the arm engine: its CPU
  uint64_t cpu_mhz = 0;             // with the arm engine: its CPU clock (0: instructions take no time)
  std::string engine_reason;        // why this engine runs the updater, in words for the user
  std::optional<Bytes> updater;
  uint64_t signals_from_ns = 0, signals_to_ns = UINT64_MAX;
  std::string gdb;
  bool count_lines = false;
  // With count_lines: where the blocks of every run made from this one go, shared by its copies.
  std::shared_ptr<CoverageUnion> coverage;

  // The ELF whose line table the counted blocks are mapped by: the updater, or the image itself.
  const Bytes& line_table_elf() const { return updater ? *updater : sim.image; }
};

// Throws RunRefusal for what the board could not be given; what the file reader
// throws passes through.
PreparedRun prepare_run(const RunRequest& request);

}  // namespace flashupd
