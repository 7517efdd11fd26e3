/*
 * Sorts flash operations into update phases and looks phases up by value or name. ShownPhase
 * passes board events to its PhaseTracker, whose answer depends on earlier operations, so events
 * must come in order.
 */
#include "runs/run_phase.h"

#include <iterator>

#include "runs/flash_regions.h"

namespace flashupd {

namespace {

constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < std::size(kPhaseTable); ++i)
    if (kPhaseTable[i].phase != static_cast<Phase>(i)) return false;
  return true;
}
static_assert(rows_in_enum_order(), "phase_row looks a phase up by its value");

}  // namespace

// Indexes without a bounds check: phase must be one of the enumerators.
const PhaseRow& phase_row(Phase phase) { return kPhaseTable[static_cast<size_t>(phase)]; }

std::optional<Phase> phase_from_name(std::string_view name) {
  for (const PhaseRow& row : kPhaseTable)
    if (name == row.name) return row.phase;
  return std::nullopt;
}

Phase PhaseTracker::on_operation(int sector, FlashOp op) {
  const std::optional<Region> region = region_of_sector(sector);
  if (!region || *region == Region::kSector7)
    phase_ = Phase::kOther;
  else if (*region == Region::kBoot)
    phase_ = Phase::kBootRegion;
  else if (*region == Region::kFpga)
    phase_ = Phase::kFpgaSector;
  else if (op == FlashOp::kErase && !codeWritten_)
    phase_ = Phase::kCodeErase;
  else
    phase_ = Phase::kCodeWrite;
  // FPGA or boot writes leave the flag clear, so a code erase after them still counts as
  // kCodeErase; once set, a re-erase is kCodeWrite.
  if (phase_ == Phase::kCodeWrite && op == FlashOp::kProgram) codeWritten_ = true;
  return phase_;
}

bool ShownPhase::on_event(const sim::Event& e) {
  Phase next;
  if (const auto* erase = e.as<sim::FlashEraseStart>())
    next = tracker_.on_operation(erase->sector, FlashOp::kErase);
  else if (const auto* write = e.as<sim::FlashWriteStart>())
    next = tracker_.on_operation(write->sector, FlashOp::kProgram);
  else
    return false;
  // The tracker has already moved on here: kCodeWrite, kOther, kCodeWrite returns false for the
  // last two.
  if (next == Phase::kOther || next == shown_) return false;
  shown_ = next;
  return true;
}

}  // namespace flashupd
