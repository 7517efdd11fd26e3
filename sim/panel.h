// The front-panel board logic at 0x60000000: 16-bit registers through which every
// exchange with the lights, the display controller and the key matrix runs as a
// cycle pattern on the control register's cycle lines.
//
// Cycle lines (bits 8, 10, 11, 12 of the control register, resting high): a write
// cycle lowers bit 8 while bits 10 to 12 select the unit, and the unit takes the
// data register's byte; a key cycle lowers bit 12 while bit 10 or 11 selects the
// row, and the input register then holds that row. Bit 9 is the alert line.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/hd44780.h"
#include "sim/lights.h"
#include "sim/recorder.h"

namespace sim {

class Panel {
 public:
  static constexpr uint32_t kStrobe = 0x02;
  static constexpr uint32_t kEnable = 0x04;
  static constexpr uint32_t kDirection = 0x06;
  static constexpr uint32_t kControl = 0x08;
  static constexpr uint32_t kInput = 0x0C;
  static constexpr uint32_t kDivider = 0x50;
  static constexpr uint32_t kData = 0x52;

  static constexpr uint16_t kWriteLine = 0x0100;  // bit 8, low during a unit's write
  static constexpr uint16_t kKeyLine = 0x1000;    // bit 12, low while a key row is driven
  static constexpr uint16_t kSelectLines = 0x1C00;
  static constexpr uint16_t kAlertLine = 0x0200;
  static constexpr uint16_t kSelectLights = 0x1800;
  static constexpr uint16_t kSelectInstruction = 0x0400;
  static constexpr uint16_t kSelectCharacter = 0x1400;
  static constexpr uint16_t kSelectRow0 = 0x0400;
  static constexpr uint16_t kSelectRow1 = 0x0800;
  static constexpr uint16_t kNoKeys = 0x00FF;         // a row with no key pressed reads all ones
  static constexpr uint16_t kControlAtRest = 0x1F80;  // cycle lines and the alert line high

  Panel(Recorder& recorder, Hd44780& display, Lights& lights)
      : recorder_(recorder), display_(display), lights_(lights) {}

  // The display controller's enable and register-select inputs as the board logic
  // drives them from the control register: enable during a write cycle to either
  // display unit, register select high for the character unit.
  static bool display_enable(uint16_t control) {
    uint16_t select = control & kSelectLines;
    return !(control & kWriteLine) && (select == kSelectInstruction || select == kSelectCharacter);
  }
  static bool display_register_select(uint16_t control) {
    return (control & kSelectLines) == kSelectCharacter;
  }

  uint16_t read(uint32_t offset);
  void write(uint32_t offset, uint16_t value);

  uint16_t control() const { return control_; }
  bool alert_high() const { return (control_ & kAlertLine) != 0; }
  uint64_t key_samples(int row) const { return keySamples_[row]; }
  uint64_t unit_writes(int unit) const { return unitWrites_[unit]; }

  std::function<void(bool high)> onAlert;
  std::function<void()> onStart;  // the panel was started (enable register written 1)

 private:
  void control_changed(uint16_t old, uint16_t now);
  bool check_started(const char* what);

  Recorder& recorder_;
  Hd44780& display_;
  Lights& lights_;
  uint16_t strobe_ = 0;
  uint16_t enable_ = 0;
  uint16_t direction_ = 0;
  uint16_t control_ = kControlAtRest;  // the board logic comes up at rest
  uint16_t input_ = kNoKeys;
  uint16_t divider_ = 0;
  uint16_t data_ = 0;
  bool strobed_ = false;  // a strobe pulse since the last cycle
  uint64_t keySamples_[2] = {};
  uint64_t unitWrites_[3] = {};  // lights, display instruction, display character
};

}  // namespace sim
