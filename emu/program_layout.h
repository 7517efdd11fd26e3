// What the ARM engine takes from the updater's ELF before the CPU starts: the
// segments in RAM, where the endless waits are, which RAM the updater writes, and
// a watch on the stack.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/elf_program.h"

namespace emu {

using sim::ElfProgram;
using sim::LoadSegment;

// Addresses of the branches to themselves in the code (the halt primitive among
// them), and of board::wait_forever when the symbol table is there.
std::vector<uint32_t> endless_loops(const ElfProgram& program);

// The updater's own writable RAM: from the first page above its code to the end of
// the work memory arena. Empty (base == end) when the code does not lie where the
// updater's does.
struct RamRange {
  uint32_t base = 0;
  uint32_t end = 0;
  bool empty() const { return base == end; }
};
RamRange writable_ram(const ElfProgram& program, uint32_t pageSize);
// From the first to the end of the last code segment (executable, or holding the
// updater's link address whatever its flags), within RAM of ramSize
// bytes; empty when there is none.
RamRange code_ram(const ElfProgram& program, uint32_t ramSize);

// Fills the unused stack below stackTop with a pattern; afterwards the lowest
// changed byte shows the deepest use. The watch keeps clear of the program's
// segments, and is empty where they reach the top.
class StackWatch {
 public:
  StackWatch(uint8_t* ram, uint32_t stackTop, const ElfProgram* program);
  uint32_t used() const;

 private:
  const uint8_t* ram_;
  uint32_t top_;
  uint32_t low_;
};

}  // namespace emu
