// A character display controller with the HD44780 instruction set, in 8-bit mode:
// display memory, address counter, entry mode with display shift, cursor and
// display shift, display on/off, clear, return home and function set with its line
// count. The 16 positions of the panel are the first eight of each of the two
// lines (addresses 0x00 to 0x07 and 0x40 to 0x47, before any display shift).
//
// Like a real controller it ignores a byte that comes while it is busy (inside the
// previous one's execution time) or before its power-on reset is over; each such
// byte is a timing violation. Its times come from a DisplayTiming.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/display_timing.h"
#include "sim/recorder.h"
#include "sim/records.h"
#include "sim/sim_clock.h"

namespace sim {

class Hd44780 {
 public:
  Hd44780(const SimClock& clock, Recorder& recorder, DisplayTiming timing = {});

  void instruction(uint8_t byte);
  void data(uint8_t byte);

  // The 16 positions as the panel shows them: after the line count (one-line mode
  // leaves the right half dark, shown as spaces) and the display shift.
  std::string text() const;
  bool on() const { return displayOn_; }
  uint8_t address_counter() const { return address_; }
  // What a read of the instruction register gives: the busy flag in bit 7 and the
  // address counter, which after a character moves only an address update time
  // after the busy flag has gone low.
  uint8_t read_busy_and_address() const;
  uint8_t memory(uint8_t address) const { return ddram_[address & 0x7F]; }
  bool increment() const { return increment_; }
  bool two_lines() const { return twoLines_; }
  unsigned shift() const { return shift_; }  // display shift, in positions to the left
  const std::vector<DisplaySnapshot>& history() const { return history_; }
  std::vector<DisplaySnapshot>& history() { return history_; }

  // Called when the display is switched on or off.
  std::function<void(bool on)> onPower;

 private:
  bool accepts(const char* what, uint8_t byte);
  bool init_wait_over(uint8_t byte);
  void step_address();
  void shift_display(bool left);
  uint8_t shown_address(int position) const;
  void snapshot();
  void set_power(bool on);
  void set_busy(uint64_t ns);

  const SimClock& clock_;
  Recorder& recorder_;
  DisplayTiming timing_;
  uint8_t ddram_[128];
  uint8_t cgram_[64] = {};
  bool cgramSelected_ = false;
  uint8_t address_ = 0;
  uint8_t previousAddress_ = 0;    // the counter as read out until it has moved
  uint64_t addressSettlesNs_ = 0;  // when it has
  bool increment_ = true;
  bool entryShift_ = false;  // entry mode: the display shifts with each character
  unsigned shift_ = 0;
  bool displayOn_ = false;
  bool twoLines_ = false;  // the internal reset leaves one line
  uint64_t busyUntil_ = 0;
  uint64_t busyFrom_ = 0;
  uint64_t busyNs_ = 0;
  // Initialisation by instruction: the three function sets and their waits.
  int initSets_ = 0;
  uint64_t lastInitNs_ = 0;
  std::vector<DisplaySnapshot> history_;
};

}  // namespace sim
