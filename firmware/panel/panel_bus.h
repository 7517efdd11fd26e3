// The panel bus: every exchange with the display, the lights and the key matrix is
// one transfer of fixed cycle patterns through the panel control register.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

// Selector of a transfer.
enum panel_unit : uint32_t {
  kUnitLights = 0,
  kUnitSpare = 1,  // addressed by nothing; same cycle as the lights
  kUnitDisplayInstruction = 2,
  kUnitDisplayData = 3,
};

inline constexpr uint16_t kControlStart = 0x1F80;
inline constexpr uint16_t kCycleMask = 0x1D80;  // the cycle lines: bits 7, 8, 10, 11, 12
inline constexpr uint16_t kAlertLine = 0x0200;  // bit 9; high until the alert loop
inline constexpr uint16_t kStrobePulse = 0x0002;

// Rows 0 to 3: write cycles of units 0 to 3; rows 4 and 5: key rows 0 and 1.
extern const uint16_t panelCycleTable[6][4];

// RAM copies of write-only registers, and the key-matrix sampling state.
extern MODULE_STATE uint16_t controlMirror;
extern MODULE_STATE uint16_t strobeMirror;
extern MODULE_STATE uint32_t keyRow;
extern MODULE_STATE uint8_t keyState[2];

void panel_init();
void panel_transfer(panel_unit unit, uint8_t byte);
void alert_on();

void panel_bus_reset_state();
