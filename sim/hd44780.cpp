#include "sim/hd44780.h"

#include <cstring>

#include "sim/text_format.h"

namespace sim {

Hd44780::Hd44780(const SimClock& clock, Recorder& recorder) : clock_(clock), recorder_(recorder) {
  // The internal reset at power-on leaves the display memory filled with spaces.
  std::memset(ddram_, ' ', sizeof ddram_);
}

// An instruction or a character may come only when the controller has finished the
// previous one, and not before the supply has settled. A breach is recorded; the
// byte is still executed, as a lenient part would.
void Hd44780::check_timing(const char* what, uint8_t byte) {
  uint64_t now = clock_.now_ns;
  if (firstAccess_) {
    firstAccess_ = false;
    if (now < kPowerOnNs) {
      recorder_.timing_violation(text_format("display %s 0x%02X %.1f us after power-on (needs %.0f us)", what,
                                             byte, now / 1e3, kPowerOnNs / 1e3));
    }
  } else if (now < busyUntil_) {
    recorder_.timing_violation(text_format("display %s 0x%02X %.1f us into the previous one's %.0f us", what,
                                           byte, (now - busyFrom_) / 1e3, busyNs_ / 1e3));
  }
}

void Hd44780::step_address() {
  if (cgramSelected_) {
    address_ = static_cast<uint8_t>((address_ + (increment_ ? 1 : -1)) & 0x3F);
    return;
  }
  if (twoLines_) {
    // Two lines: 0x00-0x27 and 0x40-0x67, each running on into the other.
    if (increment_) {
      if (address_ == 0x27)
        address_ = 0x40;
      else if (address_ == 0x67)
        address_ = 0x00;
      else
        address_ = static_cast<uint8_t>((address_ + 1) & 0x7F);
    } else {
      if (address_ == 0x40)
        address_ = 0x27;
      else if (address_ == 0x00)
        address_ = 0x67;
      else
        address_ = static_cast<uint8_t>((address_ - 1) & 0x7F);
    }
  } else {
    if (increment_)
      address_ = address_ >= 0x4F ? 0 : static_cast<uint8_t>(address_ + 1);
    else
      address_ = address_ == 0 ? 0x4F : static_cast<uint8_t>(address_ - 1);
  }
}

void Hd44780::set_power(bool on) {
  if (on == displayOn_) return;
  displayOn_ = on;
  recorder_.emit(EventKind::kDisplayPower, on ? 1 : 0);
  if (onPower) onPower(on);
}

void Hd44780::instruction(uint8_t byte) {
  check_timing("instruction", byte);
  uint64_t now = clock_.now_ns;
  uint64_t busy = kExecNs;

  bool functionSet = (byte & 0xE0) == 0x20;
  if (initSets_ < 3) {
    // Initialisation by instruction: three function sets with their waits before
    // the busy time of the part applies (its busy flag cannot be read before).
    if (functionSet) {
      if (initSets_ == 1 && now - lastInitNs_ < kInitFirstNs) {
        recorder_.timing_violation(
            text_format("display function set 0x%02X %.1f us after the first (needs %.0f us)", byte,
                        (now - lastInitNs_) / 1e3, kInitFirstNs / 1e3));
      } else if (initSets_ == 2 && now - lastInitNs_ < kInitSecondNs) {
        recorder_.timing_violation(
            text_format("display function set 0x%02X %.1f us after the second (needs %.0f us)", byte,
                        (now - lastInitNs_) / 1e3, kInitSecondNs / 1e3));
      }
      ++initSets_;
      lastInitNs_ = now;
    } else {
      // The part relies on its internal reset instead.
      initSets_ = 3;
    }
  }

  if (byte & 0x80) {  // set display memory address
    cgramSelected_ = false;
    address_ = byte & 0x7F;
  } else if (byte & 0x40) {  // set character generator address
    cgramSelected_ = true;
    address_ = byte & 0x3F;
  } else if (functionSet) {
    if (!(byte & 0x10)) {
      recorder_.protocol_violation(text_format(
          "display function set 0x%02X selects the 4-bit interface, the panel has eight lines", byte));
    }
    twoLines_ = (byte & 0x08) != 0;
  } else if (byte & 0x10) {  // cursor or display shift
    if (!(byte & 0x08)) {
      bool right = (byte & 0x04) != 0;
      bool saved = increment_;
      increment_ = right;
      step_address();
      increment_ = saved;
    }
  } else if (byte & 0x08) {  // display on/off control
    set_power((byte & 0x04) != 0);
  } else if (byte & 0x04) {  // entry mode set
    increment_ = (byte & 0x02) != 0;
    shift_ = (byte & 0x01) != 0;
  } else if (byte & 0x02) {  // return home
    cgramSelected_ = false;
    address_ = 0;
    busy = kClearNs;
  } else if (byte & 0x01) {  // clear display
    std::memset(ddram_, ' ', sizeof ddram_);
    cgramSelected_ = false;
    address_ = 0;
    increment_ = true;
    busy = kClearNs;
  }
  busyFrom_ = now;
  busyNs_ = busy;
  busyUntil_ = now + busy;
}

void Hd44780::data(uint8_t byte) {
  check_timing("character", byte);
  uint64_t now = clock_.now_ns;
  if (cgramSelected_) {
    cgram_[address_ & 0x3F] = byte;
  } else {
    uint8_t written = address_;
    ddram_[written & 0x7F] = byte;
    if (written == 0x47) {
      std::string snapshot = text();
      history_.push_back({now, snapshot});
      recorder_.emit(EventKind::kDisplay, 0, std::move(snapshot));
    }
  }
  step_address();
  busyFrom_ = now;
  busyNs_ = kExecNs;
  busyUntil_ = now + kExecNs;
}

std::string Hd44780::text() const {
  std::string t(16, ' ');
  for (int i = 0; i < 8; ++i) {
    t[i] = static_cast<char>(ddram_[i]);
    t[8 + i] = static_cast<char>(ddram_[0x40 + i]);
  }
  return t;
}

}  // namespace sim
