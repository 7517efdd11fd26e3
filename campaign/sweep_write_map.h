// The clean run's flash writes mapped out: for each bus write, the sector of the
// command it belongs to and the phase of the update it falls in; and the words it
// programs with a 0 bit, where a fault of the word can take effect.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "campaign/sweep_model.h"
#include "runs/run_phase.h"
#include "sim/run.h"

namespace flashupd {

// Collects the writes as a run makes them (the run's onFlashWrite) and classifies
// them once the run is over.
class WriteMapper {
 public:
  void on_write(const sim::FlashWrite& write);
  // The writes with their sectors and phases, in order.
  std::vector<WriteInfo> finish();
  // The offsets of the words programmed with a value that has a 0 bit, in order.
  std::vector<uint32_t> take_zero_words() { return std::move(zeroWords_); }

 private:
  // The command being given: its writes wait for the cycle that names the sector.
  enum class Cycle { kIdle, kUnlock1, kUnlock2, kProgramData, kErase1, kErase2, kErase3 };
  void close_command(Command command, int sector);

  std::vector<WriteInfo> writes_;
  std::vector<uint32_t> zeroWords_;
  size_t commandStart_ = 0;
  Cycle cycle_ = Cycle::kIdle;
  PhaseTracker phases_;
};

}  // namespace flashupd
