// The emulator reports a data access outside mapped memory with the program
// counter at the start of the translated block, not of the instruction. The
// registers are precise, though: every instruction before the faulting one has
// run, the faulting one has not. Walking the block with those registers finds the
// instruction whose access covers the faulting address.
#pragma once

#include <cstdint>
#include <functional>

namespace emu {

struct CpuRegisters {
  uint32_t r[16] = {};  // r[15]: the value to report if nothing better is found
  uint32_t cpsr = 0;
};

// Reads one instruction word from memory; false when the address is not readable.
using FetchWord = std::function<bool(uint32_t address, uint32_t* word)>;

// The address of the first ARM instruction from blockStart on whose condition holds
// and whose data access with the given registers touches faultAddress. The walk
// ends where the block must end (a branch or another write to pc); blockStart when
// no instruction up to there matches.
uint32_t find_faulting_instruction(uint32_t blockStart, uint32_t faultAddress, const CpuRegisters& regs,
                                   const FetchWord& fetch);

// Whether an ARM condition field holds for these flags (exposed for tests).
bool condition_holds(uint32_t condition, uint32_t cpsr);

}  // namespace emu
