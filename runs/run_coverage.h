// Line coverage over the runs of one command: the blocks that ran, gathered
// from every run (a sweep's points run on several threads), and the lcov
// tracefile made from them with the updater ELF's line table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emu/block_coverage.h"

namespace flashupd {

class CoverageUnion {
 public:
  // The ELF whose line table maps the blocks: the updater, or the image itself.
  explicit CoverageUnion(std::vector<uint8_t> elf) : elf_(std::move(elf)) {}

  void add(const emu::BlockCoverage& run) {
    std::lock_guard<std::mutex> hold(mutex_);
    blocks_.merge(run);
  }
  // The tracefile; throws CliError when the ELF has no line table.
  std::string tracefile();

 private:
  std::vector<uint8_t> elf_;
  std::mutex mutex_;
  emu::BlockCoverage blocks_;
};

}  // namespace flashupd
