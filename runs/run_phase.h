// The phases of the update, one table for every view of them, and the one way to
// tell which phase a flash operation falls in: the run's live view, its story and
// report, and a campaign's write map all follow the operations with a PhaseTracker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/events.h"

namespace flashupd {

enum class Phase : uint8_t {
  kIdentify,    // before the first sector operation: identification and the checks
  kFpgaSector,  // erase and writes of the FPGA sector
  kCodeErase,   // the erase pass over the code region
  kCodeWrite,   // the code region written sector by sector (a re-erase after a failed verify included)
  kBootRegion,  // erase and writes of the boot region
  kOther,       // a sector outside the regions the update rewrites
};

struct PhaseRow {
  Phase phase;
  const char* name;    // "identify", "code-erase", ...: the word of the JSON
  const char* title;   // "identification", "code erase pass", ...: a campaign's tables and pages
  const char* label;   // "checks", "erase pass", ...: the run's status line and time line
  const char* colour;  // of its stretch on a time line
};
// One row per phase, in the order of the update.
inline constexpr PhaseRow kPhaseTable[] = {
    {Phase::kIdentify, "identify", "identification", "checks", "#cfcfcf"},
    {Phase::kFpgaSector, "fpga-sector", "FPGA sector", "FPGA sector", "#8e7cc3"},
    {Phase::kCodeErase, "code-erase", "code erase pass", "erase pass", "#f2cf5b"},
    {Phase::kCodeWrite, "code-write", "code writes", "code region", "#43a047"},
    {Phase::kBootRegion, "boot-region", "boot region", "boot region", "#4a90d9"},
    {Phase::kOther, "other", "other sectors", "other sectors", "#cfcfcf"},
};

const PhaseRow& phase_row(Phase phase);
// The phase a name of the JSON stands for; none for a word that is not one.
std::optional<Phase> phase_from_name(std::string_view name);
inline const char* phase_name(Phase phase) { return phase_row(phase).name; }
inline const char* phase_title(Phase phase) { return phase_row(phase).title; }
inline const char* phase_label(Phase phase) { return phase_row(phase).label; }
inline const char* phase_colour(Phase phase) { return phase_row(phase).colour; }

// A sector erase or the programming of a sector.
enum class FlashOp : uint8_t { kErase, kProgram };

// Follows the update's sector operations in the order it makes them. An
// operation puts the update in its sector's region; in the code region an erase
// belongs to the erase pass until the first code sector has been programmed.
class PhaseTracker {
 public:
  // The phase of the operation, which is the tracker's phase from then on.
  Phase on_operation(int sector, FlashOp op);
  Phase phase() const { return phase_; }

 private:
  Phase phase_ = Phase::kIdentify;
  bool codeWritten_ = false;
};

// The phase a run's views show, from the board's events: an erase command
// accepted or a sector's programming begun. The views name the update's own
// phases only, so an operation outside its regions leaves the phase shown.
class ShownPhase {
 public:
  // True when the event moved the phase on.
  bool on_event(const sim::Event& event);
  Phase phase() const { return shown_; }

 private:
  PhaseTracker tracker_;
  Phase shown_ = Phase::kIdentify;
};

}  // namespace flashupd
