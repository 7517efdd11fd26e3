/*
 * Derives addresses and RAM ranges from the loaded program's segment list, and measures stack
 * depth by painting memory. The loop search and both range functions pick code segments by the
 * same test, so they agree on what counts as code. The stack watch overwrites RAM when
 * constructed, so it has to exist before the CPU puts anything on the stack; its result is read
 * after the run.
 */
#include "emu/program_layout.h"

#include <algorithm>
#include <cstring>

#include "sim/board_layout.h"

namespace emu {

namespace {

constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .
// Stack bytes watched: far more than the updater needs.
constexpr uint32_t kStackWatch = 0x10000;
constexpr uint8_t kStackFill = 0xA5;

// Computed in 64 bits, so a segment that reaches the top of the 32-bit address space does not wrap
// to a small end.
uint64_t segment_end(const LoadSegment& segment) {
  return static_cast<uint64_t>(segment.address) + segment.memorySize;
}

// The code the CPU runs: what the flags mark executable, and the segment the
// loader calls into whatever its flags say (the board's loader ignores them).
bool runs_as_code(const LoadSegment& segment) { return segment.executable || sim::holds_code_base(segment); }

}  // namespace

std::vector<uint32_t> endless_loops(const ElfProgram& program) {
  std::vector<uint32_t> loops;
  if (program.waitForever) loops.push_back(*program.waitForever);
  for (const LoadSegment& segment : program.segments) {
    if (!runs_as_code(segment)) continue;
    for (uint32_t offset = 0; offset + 4 <= segment.bytes.size(); offset += 4) {
      uint32_t word;
      std::memcpy(&word, segment.bytes.data() + offset, 4);
      // The wait_forever address is already in the list, so it is not added twice; without that
      // symbol the comparison is true for every address.
      if (word == kBranchToSelf && segment.address + offset != program.waitForever)
        loops.push_back(segment.address + offset);
    }
  }
  return loops;
}

RamRange writable_ram(const ElfProgram& program, uint32_t pageSize) {
  uint64_t codeEnd = 0;
  for (const LoadSegment& segment : program.segments) {
    if (runs_as_code(segment) && segment_end(segment) > codeEnd) codeEnd = segment_end(segment);
  }
  // Rounds up to a page, which needs a power-of-two pageSize: with 0x1000, 0x12345 gives 0x13000,
  // while 0x13000 stays.
  uint64_t base = (codeEnd + pageSize - 1) & ~static_cast<uint64_t>(pageSize - 1);
  uint32_t end = sim::layout::kArenaEnd;
  if (codeEnd == 0 || base < sim::layout::kCodeBase || base >= end) return {};
  return RamRange{static_cast<uint32_t>(base), end};
}

RamRange code_ram(const ElfProgram& program, uint32_t ramSize) {
  // With no code segment these starting values leave base above end, which gives the empty range.
  uint64_t base = UINT64_MAX, end = 0;
  for (const LoadSegment& segment : program.segments) {
    if (!runs_as_code(segment) || segment.memorySize == 0) continue;
    base = std::min<uint64_t>(base, segment.address);
    end = std::max(end, segment_end(segment));
  }
  end = std::min<uint64_t>(end, ramSize);
  if (base >= end) return {};
  return RamRange{static_cast<uint32_t>(base), static_cast<uint32_t>(end)};
}

StackWatch::StackWatch(uint8_t* ram, uint32_t stackTop, const ElfProgram* program)
    : ram_(ram), top_(stackTop), low_(stackTop > kStackWatch ? stackTop - kStackWatch : 0) {
  if (program) {
    for (const LoadSegment& segment : program->segments) {
      // A segment overlapping the window raises its lower edge to the segment's end, or to the
      // top, where the fill length becomes zero.
      if (segment.address < top_ && segment_end(segment) > low_)
        low_ = segment_end(segment) < top_ ? static_cast<uint32_t>(segment_end(segment)) : top_;
    }
  }
  std::memset(ram + low_, kStackFill, top_ - low_);
}

uint32_t StackWatch::used() const {
  uint32_t lowest = low_;
  while (lowest < top_ && ram_[lowest] == kStackFill) ++lowest;
  // At most the window's size, however deep the stack went.
  return top_ - lowest;
}

}  // namespace emu
