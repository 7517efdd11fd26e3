// The update's phase as the board's flash events show it, for the live view and
// the report alike; and the sector a display text names.
#pragma once

#include <string>

#include "sim/events.h"

namespace flashupd {

// The phase after one of the board's events: an erase command accepted or a
// sector's programming begun puts the update in its sector's region ("boot
// region", "FPGA sector", and in the code region "erase pass" until the writing
// has begun, then "code region"). Any other event keeps the phase; a run starts
// in "checks".
std::string phase_after(const sim::Event& event, const std::string& previous);

struct DisplayedSector {
  int sector = -1;     // none
  bool erase = false;  // "ERASING SECT.nnn" rather than "WRITING SECT.nnn"
};

// The sector that a display text says the updater is erasing or writing.
DisplayedSector displayed_sector(const std::string& text);

}  // namespace flashupd
