#include "cli/run_phase.h"

#include <cstdlib>

#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

PhaseStep phase_after(const std::string& text, const std::string& previous) {
  auto starts = [&](const char* p) { return text.rfind(p, 0) == 0; };
  PhaseStep step;
  step.phase = previous;
  if ((starts("ERASING SECT.") || starts("WRITING SECT.")) && text.size() >= 16) {
    step.sector = std::atoi(text.c_str() + 13);
    step.erase = text[0] == 'E';
    if (step.sector <= 6)
      step.phase = "boot region";
    else if (step.sector == 8)
      step.phase = "FPGA sector";
    else
      step.phase = step.erase && previous != "code region" ? "erase pass" : "code region";
  } else if (starts("ERASING FLASH")) {
    step.phase = "erase pass";
  } else if (starts("WRITING FPGA")) {
    step.phase = "FPGA sector";
  } else if (starts("WRITING BOOT")) {
    step.phase = "boot region";
  } else if (starts("CODE OK") || starts("DLL_LAN")) {
    step.phase = "done";
  }
  return step;
}

PhaseStep phase_after_flash(const sim::Event& e, const std::string& previous) {
  PhaseStep step;
  step.phase = previous;
  if (const auto* erase = e.as<sim::FlashEraseStart>()) {
    step.sector = erase->sector;
    step.erase = true;
  } else if (const auto* write = e.as<sim::FlashWriteStart>()) {
    step.sector = write->sector;
  } else {
    return step;
  }
  if (step.sector < kBootSectorCount)
    step.phase = "boot region";
  else if (step.sector == kFpgaSector)
    step.phase = "FPGA sector";
  else if (step.sector >= kFirstCodeSector)
    step.phase = step.erase && previous != "code region" ? "erase pass" : "code region";
  return step;
}

}  // namespace flashupd
