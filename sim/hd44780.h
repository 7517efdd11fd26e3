// A character display controller with the HD44780 instruction set, in 8-bit mode:
// display memory, address counter, entry mode, display on/off, clear and function
// set. It checks the execution times and the power-on initialisation waits and
// records every breach; the 16 positions of the panel's display are addresses 0x00
// to 0x07 and 0x40 to 0x47.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/recorder.h"
#include "sim/run.h"
#include "sim/sim_clock.h"

namespace sim {

class Hd44780 {
 public:
  static constexpr uint64_t kExecNs = 37'000;          // most instructions, and a character
  static constexpr uint64_t kClearNs = 1'520'000;      // clear display, return home
  static constexpr uint64_t kPowerOnNs = 40'000'000;   // from power-on to the first instruction
  static constexpr uint64_t kInitFirstNs = 4'100'000;  // after the first function set
  static constexpr uint64_t kInitSecondNs = 100'000;   // after the second

  Hd44780(const SimClock& clock, Recorder& recorder);

  void instruction(uint8_t byte);
  void data(uint8_t byte);

  std::string text() const;  // the 16 positions
  bool on() const { return displayOn_; }
  uint8_t address_counter() const { return address_; }
  uint8_t memory(uint8_t address) const { return ddram_[address & 0x7F]; }
  bool increment() const { return increment_; }
  bool two_lines() const { return twoLines_; }
  const std::vector<DisplaySnapshot>& history() const { return history_; }
  std::vector<DisplaySnapshot>& history() { return history_; }

  // Called when the display is switched on or off.
  std::function<void(bool on)> onPower;

 private:
  void check_timing(const char* what, uint8_t byte);
  void step_address();
  void set_power(bool on);

  const SimClock& clock_;
  Recorder& recorder_;
  uint8_t ddram_[128];
  uint8_t cgram_[64] = {};
  bool cgramSelected_ = false;
  uint8_t address_ = 0;
  bool increment_ = true;
  bool shift_ = false;  // kept, not shown: the panel's texts never shift the display
  bool displayOn_ = false;
  bool twoLines_ = false;
  uint64_t busyUntil_ = 0;
  uint64_t busyFrom_ = 0;
  uint64_t busyNs_ = 0;
  // Initialisation by instruction: the three function sets and their waits.
  int initSets_ = 0;
  uint64_t lastInitNs_ = 0;
  bool firstAccess_ = true;
  std::vector<DisplaySnapshot> history_;
};

}  // namespace sim
