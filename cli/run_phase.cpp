/*
 * Derives the update's phase from flash events and a sector from display text; no state is kept,
 * so callers pass the previous phase back in.
 */
#include "cli/run_phase.h"

#include <cstdlib>

#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

std::string phase_after(const sim::Event& e, const std::string& previous) {
  int sector = -1;
  bool erase = false;
  if (const auto* start = e.as<sim::FlashEraseStart>()) {
    sector = start->sector;
    erase = true;
  } else if (const auto* write = e.as<sim::FlashWriteStart>()) {
    sector = write->sector;
  } else {
    return previous;
  }
  if (sector < kBootSectorCount) return "boot region";
  if (sector == kFpgaSector) return "FPGA sector";
  // An erase after writing has begun, as when a sector is redone, stays in "code region".
  if (sector >= kFirstCodeSector) return erase && previous != "code region" ? "erase pass" : "code region";
  return previous;
}

DisplayedSector displayed_sector(const std::string& text) {
  DisplayedSector shown;
  bool erasing = text.rfind("ERASING SECT.", 0) == 0;
  // Both prefixes are 13 characters, so 16 leaves room for three digits: "ERASING SECT.012" gives
  // sector 12.
  if ((erasing || text.rfind("WRITING SECT.", 0) == 0) && text.size() >= 16) {
    shown.sector = std::atoi(text.c_str() + 13);
    shown.erase = erasing;
  }
  return shown;
}

}  // namespace flashupd
