#include "campaign/sweep_write_map.h"

#include <utility>

#include "flash/flash_geometry.h"
#include "sim/board_layout.h"

namespace flashupd {

void WriteMapper::on_write(const sim::FlashWrite& w) {
  writes_.push_back({w.timeNs, -1, phases_.phase(), Command::kOther, false});
  // Decoded with the updater's own command words: the map follows what this updater writes.
  const uint32_t v = w.value & 0xFFFF;
  switch (cycle_) {
    case Cycle::kIdle:
      if (v == kUnlockData1) {
        cycle_ = Cycle::kUnlock1;
        return;
      }
      break;
    case Cycle::kUnlock1:
      if (v == kUnlockData2) {
        cycle_ = Cycle::kUnlock2;
        return;
      }
      break;
    case Cycle::kUnlock2:
      if (v == kCommandProgram) {
        cycle_ = Cycle::kProgramData;
        return;
      }
      if (v == kCommandEraseSetup) {
        cycle_ = Cycle::kErase1;
        return;
      }
      break;  // autoselect, reset and the like
    case Cycle::kProgramData:
      if (v != 0xFFFF) zeroWords_.push_back(w.offset & ~1u);
      close_command(Command::kProgram, sim::layout::sector_of(w.offset));
      return;
    case Cycle::kErase1:
      if (v == kUnlockData1) {
        cycle_ = Cycle::kErase2;
        return;
      }
      break;
    case Cycle::kErase2:
      if (v == kUnlockData2) {
        cycle_ = Cycle::kErase3;
        return;
      }
      break;
    case Cycle::kErase3:
      if (v == kCommandSectorErase) {
        close_command(Command::kErase, sim::layout::sector_of(w.offset));
        return;
      }
      break;
  }
  close_command(Command::kOther, -1);
}

void WriteMapper::close_command(Command kind, int sector) {
  // A command that names no sector (a reset, autoselect, cycles the flash did not
  // take) belongs to the phase it falls in.
  if (kind != Command::kOther)
    phases_.on_operation(sector, kind == Command::kErase ? FlashOp::kErase : FlashOp::kProgram);
  for (size_t i = commandStart_; i < writes_.size(); ++i) {
    writes_[i].sector = sector;
    writes_[i].phase = phases_.phase();
    writes_[i].command = kind;
  }
  writes_.back().commandEnd = true;
  commandStart_ = writes_.size();
  cycle_ = Cycle::kIdle;
}

std::vector<WriteInfo> WriteMapper::finish() {
  // The cycles of a command the run did not finish stay in the phase before them.
  commandStart_ = writes_.size();
  return std::move(writes_);
}

}  // namespace flashupd
