#include "emu/program_layout.h"

#include <cstring>

#include "board/address_map.h"

namespace emu {

namespace {

constexpr uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .
// Stack bytes watched: far more than the updater needs.
constexpr uint32_t kStackWatch = 0x10000;
constexpr uint8_t kStackFill = 0xA5;

uint64_t segment_end(const LoadSegment& segment) {
  return static_cast<uint64_t>(segment.address) + segment.memorySize;
}

}  // namespace

void copy_segments(const ElfProgram& program, uint8_t* ram, uint32_t ramSize) {
  for (const LoadSegment& segment : program.segments) {
    if (segment_end(segment) > ramSize) continue;  // outside RAM: the loader could not place it either
    if (!segment.bytes.empty())
      std::memcpy(ram + segment.address, segment.bytes.data(), segment.bytes.size());
    std::memset(ram + segment.address + segment.bytes.size(), 0, segment.memorySize - segment.bytes.size());
  }
}

std::vector<uint32_t> endless_loops(const ElfProgram& program) {
  std::vector<uint32_t> loops;
  if (program.waitForever) loops.push_back(*program.waitForever);
  for (const LoadSegment& segment : program.segments) {
    if (!segment.executable) continue;
    for (uint32_t offset = 0; offset + 4 <= segment.bytes.size(); offset += 4) {
      uint32_t word;
      std::memcpy(&word, segment.bytes.data() + offset, 4);
      if (word == kBranchToSelf && segment.address + offset != program.waitForever)
        loops.push_back(segment.address + offset);
    }
  }
  return loops;
}

RamRange writable_ram(const ElfProgram& program, uint32_t pageSize) {
  uint64_t codeEnd = 0;
  for (const LoadSegment& segment : program.segments) {
    if (segment.executable && segment_end(segment) > codeEnd) codeEnd = segment_end(segment);
  }
  uint64_t base = (codeEnd + pageSize - 1) & ~static_cast<uint64_t>(pageSize - 1);
  uint32_t end = board::kArenaBase + board::kArenaSize;
  if (codeEnd == 0 || base < board::kCodeBase || base >= end) return {};
  return RamRange{static_cast<uint32_t>(base), end};
}

StackWatch::StackWatch(uint8_t* ram, uint32_t stackTop, const ElfProgram* program)
    : ram_(ram), top_(stackTop), low_(stackTop - kStackWatch) {
  if (program) {
    for (const LoadSegment& segment : program->segments) {
      if (segment.address < top_ && segment_end(segment) > low_)
        low_ = static_cast<uint32_t>(segment_end(segment));
    }
  }
  std::memset(ram + low_, kStackFill, top_ - low_);
}

uint32_t StackWatch::used() const {
  uint32_t lowest = low_;
  while (lowest < top_ && ram_[lowest] == kStackFill) ++lowest;
  return top_ - lowest;
}

}  // namespace emu
