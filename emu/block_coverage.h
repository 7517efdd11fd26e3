// Which code of the updater ran: the translated blocks the CPU entered, each with
// its start, its length and how often it was entered. Counting per block, not per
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

}  // namespace emu
