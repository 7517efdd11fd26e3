// Which code of the updater ran: the stretches of code the CPU ran through, each
// with its start, its length and how often it was run. Counting per block, not per
// instruction, keeps the cost of recording to one hook call per block.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace emu {

struct BlockCoverage {
  // Key: start << 32 | length in bytes.
  std::unordered_map<uint64_t, uint64_t> blocks;

  void add(uint32_t start, uint32_t length, uint64_t times = 1) {
    blocks[uint64_t{start} << 32 | length] += times;
  }
  void merge(const BlockCoverage& other) {
    for (const auto& [key, count] : other.blocks) blocks[key] += count;
  }
};

// Records the CPU's translated blocks as the stretches control ran through
// without a jump: a block that starts where the one before it ended continues
// that stretch. Each CPU cuts code into blocks by rules of its own (one ends a
// block where the condition of the instructions changes, the other at a page's
// end), but a jump ends a block on both, so the stretches, and the line counts
// made from them, are the same on every CPU.
class CoverageRecorder {
 public:
  explicit CoverageRecorder(BlockCoverage* coverage) : coverage_(coverage) {}
  ~CoverageRecorder() { flush(); }
  CoverageRecorder(const CoverageRecorder&) = delete;
  CoverageRecorder& operator=(const CoverageRecorder&) = delete;

  void enter(uint32_t start, uint32_t length) {
    if (length_ != 0 && start == start_ + length_) {
      length_ += length;
      return;
    }
    flush();
    start_ = start;
    length_ = length;
  }
  // The run stopped before the instruction at end: a stretch that reaches past it
  // ends there (a CPU counts a block as it enters it, whole), and goes into the
  // coverage.
  void stop_at(uint32_t end) {
    if (length_ != 0 && end - start_ < length_) length_ = end - start_;
    flush();
  }
  // The stretch so far goes into the coverage.
  void flush() {
    if (length_ != 0 && coverage_) coverage_->add(start_, length_);
    length_ = 0;
  }

 private:
  BlockCoverage* coverage_;
  uint32_t start_ = 0;
  uint32_t length_ = 0;
};

}  // namespace emu
