// The run as it goes: console lines as the board sends them, a line for each
// note of the flash (a cycle the part takes although not as the datasheet writes
// it) and, on a terminal, a status line under them with the display, the lights,
// the phase and the progress over the sectors to erase and write, both from the
// board's flash events.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "runs/run_phase.h"
#include "sim/events.h"

namespace flashupd {

class LiveView {
 public:
  // sector_operations: how many sector erases and writes the update is expected to show.
  LiveView(std::ostream& out, bool status_line, int sector_operations);
  void on_event(const sim::Event& event);
  // Flushes an unfinished console line and clears the status line.
  void finish();

 private:
  void draw_status();
  void clear_status();
  void phase_from_flash(const sim::Event& event);
  void console_byte(uint8_t byte);

  std::ostream& out_;
  bool status_line_;
  int total_;
  int done_ = 0;
  std::string line_;
  int carriage_returns_ = 0;  // inside line_, not yet known to end it
  std::string display_ = std::string(16, ' ');
  uint8_t lights_ = 0;
  ShownPhase phase_;
  std::string ended_;  // how the run ended, shown in place of the phase
  bool drawn_ = false;
};

// "##..#..." with light 7 first.
std::string lights_text(uint8_t pattern);

}  // namespace flashupd
