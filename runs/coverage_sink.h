// Where a run puts the blocks of the updater that ran (arm engine): the program
// gathers them over every run made from one prepared run, on any thread.
#pragma once

#include "emu/block_coverage.h"

namespace flashupd {

class CoverageSink {
 public:
  virtual void add(const emu::BlockCoverage& run) = 0;

 protected:
  ~CoverageSink() = default;
};

}  // namespace flashupd
