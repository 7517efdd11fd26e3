// The update's phase as its display tells it (the sector texts name the sector
// and the operation, the other texts mark the steps between them), or as the
// board's flash events show it.
#pragma once

#include <string>

#include "sim/events.h"

namespace flashupd {

struct PhaseStep {
  std::string phase;   // "checks", "FPGA sector", "erase pass", "code region", "boot region", "done"
  int sector = -1;     // for "ERASING SECT.nnn" and "WRITING SECT.nnn"
  bool erase = false;  // an "ERASING SECT." text
};

// The phase once text is shown, coming from the phase previous; a text that marks
// no phase keeps it.
PhaseStep phase_after(const std::string& text, const std::string& previous);

// The phase after one of the board's flash events (an erase command accepted, a
// sector's programming begun): the region of its sector, and in the code region
// whether the writing has begun. Any other event keeps the phase.
PhaseStep phase_after_flash(const sim::Event& event, const std::string& previous);

}  // namespace flashupd
