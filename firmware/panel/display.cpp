#include "panel/display.h"

#include "panel/lights.h"
#include "panel/panel_bus.h"
#include "runtime/timebase.h"

MODULE_STATE int32_t cursorCache = 0;

namespace {

// Controller instructions.
constexpr uint8_t kFunctionSet = 0x38;  // 8-bit interface, two lines, 5x8 dots
constexpr uint8_t kDisplayOff = 0x08;
constexpr uint8_t kDisplayOn = 0x0C;  // cursor and blink off
constexpr uint8_t kClear = 0x01;
constexpr uint8_t kEntryMode = 0x06;  // increment, no shift
constexpr uint8_t kSetAddress = 0x80;

// The busy flag is never read: fixed waits cover the controller's execution times.
constexpr uint32_t kInstructionUs = 60;
constexpr uint32_t kCharacterUs = 40;
constexpr uint32_t kPowerUpUs = 150000;
constexpr uint32_t kLongInstructionUs = 50000;
constexpr uint32_t kFunctionRepeatUs = 100;

void instruction(uint8_t byte) {
  panel_transfer(kUnitDisplayInstruction, byte);
  delay_us(kInstructionUs);
}

// Positions 8 to 15 are the controller's second line, at addresses 0x40 to 0x47.
int32_t address_instruction(int32_t position) {
  int32_t address = position <= 7 ? position : position + 56;
  return static_cast<int32_t>(kSetAddress | (static_cast<uint32_t>(address) & 0x7F));
}

}  // namespace

void lcd_init() {
  cursorCache = -1;
  panel_init();
  lights_reset();
  delay_us(kPowerUpUs);

  // The controller takes the interface width only after repeated function sets.
  instruction(kFunctionSet);
  delay_us(kLongInstructionUs);
  for (int i = 0; i < 3; ++i) {
    instruction(kFunctionSet);
    delay_us(kFunctionRepeatUs);
  }

  lcd_display_off();
  instruction(kClear);
  delay_us(kLongInstructionUs);
  instruction(kEntryMode);
  lcd_display_on();
}

void lcd_show(const char* text, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    int32_t address = address_instruction(i);
    // The controller's address counter moves on by itself after each character.
    if (cursorCache != address) {
      cursorCache = address;
      instruction(static_cast<uint8_t>(address));
    }
    panel_transfer(kUnitDisplayData, static_cast<uint8_t>(text[i]));
    delay_us(kCharacterUs);
    ++cursorCache;
  }
}

void lcd_display_on() { instruction(kDisplayOn); }

void lcd_display_off() { instruction(kDisplayOff); }

void display_reset_state() { cursorCache = 0; }
