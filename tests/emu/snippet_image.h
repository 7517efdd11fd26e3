// Tiny ARM programs, hand-assembled, in update images that the ARM engine runs.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/arm_engine.h"
#include "sim/run.h"

namespace emu_test {

// An update image whose code at 0x700000 is the given ARM words (little-endian),
// with the road-of-one-run payloads behind it.
std::vector<uint8_t> snippet_image(const std::vector<uint32_t>& words);

// Run options for a snippet: its image, the default load address.
sim::RunOptions snippet_options(const std::vector<uint32_t>& words);

// The snippet run on the ARM engine with the given CPU.
sim::RunResult run_snippet(emu::CpuKind cpu, const std::vector<uint32_t>& words, emu::ArmOptions arm = {},
                           emu::ArmStats* stats = nullptr);

inline constexpr uint32_t kBxLr = 0xE12FFF1E;  // bx lr: back to the caller

}  // namespace emu_test
