// The ARM engine: the cross-built updater runs unchanged on an emulated ARM926
// against the simulated board. The engine plays the board's loader and forwards
// the CPU's device accesses to the board's models; everything else about the run
// (devices, time, the end of the run) is the board's, as with the host engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emu/arm_cpu.h"
#include "emu/block_coverage.h"
#include "sim/board_layout.h"
#include "sim/run.h"

namespace emu {

// Where the engine puts what the board's loader would provide.
inline constexpr uint32_t kEntryAddress = sim::layout::kCodeBase;
// The stack grows down from the start of the work memory arena, into the gap that
// the linker script keeps between the updater's storage and the arena: that RAM
// belongs to the updater, so no load address of the image can reach it.
inline constexpr uint32_t kStackTop = sim::layout::kStackTop;
// The return address of the call: a page of its own, outside RAM and devices.
inline constexpr uint32_t kReturnTrap = 0x0F000000;

struct ArmOptions {
  // The emulated CPU that runs the updater: the recompiler, several times faster;
  // Unicorn stays as the reference for the ARM926's own behaviour.
  CpuKind cpu = CpuKind::kDynarmic;
  // An updater ELF whose loadable segments replace those of the image.
  std::optional<std::vector<uint8_t>> updater;
  // Simulated time for executed instructions, in instructions per second: each
  // translated block's instructions are on the clock before its device accesses
  // (how the two CPUs may then differ: docs/ARCHITECTURE.md). 0 (the default)
  // lets only bus accesses and device busy times take time, exactly as on the
  // host engine.
  uint64_t cpuHz = 0;
  // Count the instructions executed (ArmStats), at some cost in speed.
  bool countInstructions = false;

  // A debugger: called once the run is ready for the first instruction, it waits
  // for the debugger's connection and returns its socket (-1: none came). Not set:
  // no debugger, and none of its hooks (Unicorn CPU only).
  std::function<int()> gdbConnect;
  std::function<void(const std::string&)> gdbLog;  // what the user should see outside the debugger
  std::function<int(sim::Outcome)> gdbExitStatus;  // the status the debugger is told at the end
  // Counts the translated blocks entered, for line coverage; null: not counted (Unicorn CPU only).
  BlockCoverage* coverage = nullptr;
  // Keeps the CPU for the next run made with the same pool (null: a CPU of its own).
  CpuPool* pool = nullptr;
};

// Figures of one run that only the ARM engine has.
struct ArmStats {
  uint64_t instructions = 0;  // ARM instructions in the translated blocks entered (when counted)
  // Translated blocks entered (when counted). The CPUs cut the code into blocks
  // differently: Unicorn's end at branches; dynarmic also ends one where the
  // condition of the instructions changes, and counts a conditional instruction
  // that starts a block (a conditional branch, mostly) with the block before it.
  uint64_t blocks = 0;
  uint32_t stackUsed = 0;  // deepest use below kStackTop, in bytes
};

sim::RunResult run_arm(const sim::RunOptions& options);
sim::RunResult run_arm(const sim::RunOptions& options, const ArmOptions& arm, ArmStats* stats = nullptr);

}  // namespace emu
