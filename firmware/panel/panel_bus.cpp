#include "panel/panel_bus.h"

#include "board/address_map.h"
#include "board/bus_access.h"
#include "runtime/timebase.h"

const uint16_t panelCycleTable[6][4] = {
    {0x1900, 0x1800, 0x1900, 0x1D00},  // unit 0: lights
    {0x1900, 0x1800, 0x1900, 0x1D00},  // unit 1
    {0x0500, 0x0400, 0x0500, 0x1D00},  // unit 2: display instruction
    {0x1500, 0x1400, 0x1500, 0x1D00},  // unit 3: display data
    {0x1500, 0x0500, 0x1500, 0x1D00},  // key row 0
    {0x1900, 0x0900, 0x1900, 0x1D00},  // key row 1
};

MODULE_STATE uint16_t controlMirror = 0;
MODULE_STATE uint16_t strobeMirror = 0;
MODULE_STATE uint32_t keyRow = 0;
MODULE_STATE uint8_t keyState[2] = {0, 0};

namespace {

constexpr uint32_t kKeyRowCycle = 4;
// The data byte needs this long on the bus before the unit's cycle latches it.
constexpr uint32_t kDataSetupUs = 40;

void strobe_pulse() {
  board::write16(board::kPanelStrobe, static_cast<uint16_t>(strobeMirror | kStrobePulse));
  board::write16(board::kPanelStrobe, strobeMirror);
}

// The control register is write-only: every step is made on the mirror, which is
// then written out whole, so the lines outside the cycle mask keep their level.
void play_cycle(uint32_t row) {
  for (uint16_t step : panelCycleTable[row]) {
    controlMirror = static_cast<uint16_t>((controlMirror & ~kCycleMask) | step);
    board::write16(board::kPanelControl, controlMirror);
  }
}

}  // namespace

void panel_init() {
  board::write16(board::kPanelEnable, 0x0001);
  controlMirror = kControlStart;
  board::write16(board::kPanelControl, controlMirror);
  board::write16(board::kPanelDirection, 0x00FF);
  board::write16(board::kPanelDivider, 2501);
  strobe_pulse();
  keyRow = 0;
}

void panel_transfer(panel_unit unit, uint8_t byte) {
  // Only units 0 to 3 exist; the mask keeps a stray selector inside the table.
  uint32_t row = static_cast<uint32_t>(unit) & 0x03;
  uint32_t r = keyRow;
  strobe_pulse();
  play_cycle(kKeyRowCycle + r);
  board::write16(board::kPanelData, byte);
  delay_us(kDataSetupUs);
  strobe_pulse();
  play_cycle(row);
  keyState[r] = static_cast<uint8_t>(board::read16(board::kPanelInput) & 0xFF);
  keyRow = (r + 1) % 2;
}

void alert_on() {
  controlMirror = static_cast<uint16_t>(controlMirror & ~kAlertLine);
  board::write16(board::kPanelControl, controlMirror);
}

void panel_bus_reset_state() {
  controlMirror = 0;
  strobeMirror = 0;
  keyRow = 0;
  keyState[0] = 0;
  keyState[1] = 0;
}
