#include "sim/hd44780.h"

#include <cstring>

#include "sim/text_format.h"

namespace sim {

namespace {

constexpr uint8_t kDark = 0xFF;  // a position the line count leaves unlit
constexpr unsigned kLineLength = 40;
constexpr unsigned kOneLineLength = 80;

}  // namespace

Hd44780::Hd44780(const SimClock& clock, Recorder& recorder, DisplayTiming timing)
    : clock_(clock), recorder_(recorder), timing_(timing) {
  // The internal reset at power-on leaves the display memory filled with spaces.
  std::memset(ddram_, ' ', sizeof ddram_);
}

// An instruction or a character is taken only when the controller has finished the
// previous one, and not before its power-on reset is over. Otherwise the byte is
// lost, as on a real controller, and the breach recorded.
bool Hd44780::accepts(const char* what, uint8_t byte) {
  const uint64_t now = clock_.nowNs;
  if (now < timing_.powerOnNs) {
    recorder_.timing_violation(text_format("display %s %s %.1f us after power-on (needs %.0f us; ignored)",
                                           what, hex_width(byte, 2).c_str(), now / 1e3,
                                           timing_.powerOnNs / 1e3));
    return false;
  }
  if (now < busyUntil_) {
    recorder_.timing_violation(text_format("display %s %s %.1f us into the previous one's %.0f us (ignored)",
                                           what, hex_width(byte, 2).c_str(), (now - busyFrom_) / 1e3,
                                           busyNs_ / 1e3));
    return false;
  }
  return true;
}

void Hd44780::set_busy(uint64_t ns) {
  busyFrom_ = clock_.nowNs;
  busyNs_ = ns;
  busyUntil_ = busyFrom_ + ns;
  recorder_.signal(DisplayBusy{ns});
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

// A shift to the left shows the memory one address further on at each position.
void Hd44780::shift_display(bool left) {
  shift_ = (shift_ + (left ? 1 : kOneLineLength - 1)) % kOneLineLength;
}

// The display memory address shown at a panel position, or kDark.
uint8_t Hd44780::shown_address(int position) const {
  if (twoLines_) {
    const unsigned column = (shift_ + unsigned(position % 8)) % kLineLength;
    return static_cast<uint8_t>((position < 8 ? 0x00 : 0x40) + column);
  }
  // One line of 80 (0x00 to 0x4F) drives the left half only.
  if (position >= 8) return kDark;
  return static_cast<uint8_t>((shift_ + unsigned(position)) % kOneLineLength);
}

std::string Hd44780::text() const {
  std::string t(16, ' ');
  for (int i = 0; i < 16; ++i) {
    const uint8_t address = shown_address(i);
    if (address != kDark) t[i] = static_cast<char>(ddram_[address]);
  }
  return t;
}

void Hd44780::snapshot() {
  std::string shown = text();
  history_.push_back({clock_.nowNs, shown});
  recorder_.emit(DisplayShown{std::move(shown)});
}

void Hd44780::set_power(bool on) {
  if (on == displayOn_) return;
  displayOn_ = on;
  recorder_.emit(DisplayPower{on});
  if (onPower) onPower(on);
}

// Initialisation by instruction: three function sets with their waits before the
// busy time of the part applies (its busy flag cannot be read before). A breach is
// recorded; the part has usually finished its internal reset and takes the byte.
bool Hd44780::init_wait_over(uint8_t byte) {
  const uint64_t now = clock_.nowNs;
  if (initSets_ >= 3) return true;
  if ((byte & 0xE0) != 0x20) {
    initSets_ = 3;  // the part relies on its internal reset instead
    return true;
  }
  if (initSets_ == 1 && now - lastInitNs_ < timing_.initFirstNs) {
    recorder_.timing_violation(text_format("display function set %s %.1f us after the first (needs %.0f us)",
                                           hex_width(byte, 2).c_str(), (now - lastInitNs_) / 1e3,
                                           timing_.initFirstNs / 1e3));
  } else if (initSets_ == 2 && now - lastInitNs_ < timing_.initSecondNs) {
    recorder_.timing_violation(text_format("display function set %s %.1f us after the second (needs %.0f us)",
                                           hex_width(byte, 2).c_str(), (now - lastInitNs_) / 1e3,
                                           timing_.initSecondNs / 1e3));
  }
  ++initSets_;
  lastInitNs_ = now;
  return true;
}

void Hd44780::instruction(uint8_t byte) {
  if (!accepts("instruction", byte)) return;
  init_wait_over(byte);
  uint64_t busy = timing_.scaled(timing_.execNs);
  const std::string before = text();
  bool view = false;  // the instruction may change what is shown without a write

  if (byte & 0x80) {  // set display memory address
    cgramSelected_ = false;
    address_ = byte & 0x7F;
  } else if (byte & 0x40) {  // set character generator address
    cgramSelected_ = true;
    address_ = byte & 0x3F;
  } else if (byte & 0x20) {  // function set
    if (!(byte & 0x10)) {
      recorder_.protocol_violation("display function set " + hex_width(byte, 2) +
                                   " selects the 4-bit interface, the panel has eight lines");
    }
    twoLines_ = (byte & 0x08) != 0;
    view = true;
  } else if (byte & 0x10) {  // cursor or display shift
    if (byte & 0x08) {
      shift_display(!(byte & 0x04));
      view = true;
    } else {
      const bool saved = increment_;
      increment_ = (byte & 0x04) != 0;
      step_address();
      increment_ = saved;
    }
  } else if (byte & 0x08) {  // display on/off control
    set_power((byte & 0x04) != 0);
  } else if (byte & 0x04) {  // entry mode set
    increment_ = (byte & 0x02) != 0;
    entryShift_ = (byte & 0x01) != 0;
  } else if (byte & 0x02) {  // return home: the address and the shift back to 0
    cgramSelected_ = false;
    address_ = 0;
    shift_ = 0;
    busy = timing_.scaled(timing_.clearNs);
    view = true;
  } else if (byte & 0x01) {  // clear display
    std::memset(ddram_, ' ', sizeof ddram_);
    cgramSelected_ = false;
    address_ = 0;
    increment_ = true;
    shift_ = 0;
    busy = timing_.scaled(timing_.clearNs);
  }
  if (view && text() != before) snapshot();
  set_busy(busy);
}

void Hd44780::data(uint8_t byte) {
  if (!accepts("character", byte)) return;
  previousAddress_ = address_;
  if (cgramSelected_) {
    cgram_[address_ & 0x3F] = byte;
    step_address();
  } else {
    const uint8_t written = address_;
    const bool last = written == shown_address(twoLines_ ? 15 : 7);
    ddram_[written & 0x7F] = byte;
    step_address();
    if (entryShift_) shift_display(increment_);
    // A snapshot each time the last position shown is written, and each time the
    // display moves under the text.
    if (last || entryShift_) snapshot();
  }
  // The counter the part reads out moves only after the busy flag has gone low;
  // the next byte, taken once the flag is low, already goes to the new address.
  const uint64_t exec = timing_.scaled(timing_.execNs);
  set_busy(exec);
  addressSettlesNs_ = clock_.nowNs + exec + timing_.scaled(timing_.addressUpdateNs);
}

uint8_t Hd44780::read_busy_and_address() const {
  const uint64_t now = clock_.nowNs;
  const uint8_t counter = now < addressSettlesNs_ ? previousAddress_ : address_;
  return static_cast<uint8_t>((now < busyUntil_ ? 0x80 : 0x00) | (counter & 0x7F));
}

}  // namespace sim
