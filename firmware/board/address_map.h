// Bus addresses of the board's devices and the updater's fixed RAM areas.
#pragma once

#include <stdint.h>

namespace board {

// NOR flash: a 4 MiB window; flash offset o is at kFlashBase | o, 16 bits wide.
inline constexpr uint32_t kFlashBase = 0x50000000;
inline constexpr uint32_t kFlashWindowSize = 0x00400000;

// Front-panel board logic, 16-bit registers.
inline constexpr uint32_t kPanelBase = 0x60000000;
inline constexpr uint32_t kPanelStrobe = kPanelBase + 0x02;
inline constexpr uint32_t kPanelEnable = kPanelBase + 0x04;
inline constexpr uint32_t kPanelDirection = kPanelBase + 0x06;
inline constexpr uint32_t kPanelControl = kPanelBase + 0x08;
inline constexpr uint32_t kPanelInput = kPanelBase + 0x0C;
inline constexpr uint32_t kPanelDivider = kPanelBase + 0x50;
inline constexpr uint32_t kPanelData = kPanelBase + 0x52;

// The loader's request for the end of the run, read once.
inline constexpr uint32_t kHandoverWord = 0x900001E0;

// Serial ports: 32-bit status (bit 3 = ready for a byte), 8-bit transmit data.
inline constexpr uint32_t kConsoleStatus = 0x90300008;
inline constexpr uint32_t kConsoleData = 0x90300010;
inline constexpr uint32_t kMirrorStatus = 0x90200048;
inline constexpr uint32_t kMirrorData = 0x90200050;
inline constexpr uint32_t kSerialReady = 0x08;

// GPIO output registers, one bit a pin.
inline constexpr uint32_t kGpioOut0 = 0x90600030;  // pins 0 to 31
inline constexpr uint32_t kGpioOut1 = 0x90600034;  // pins 32 to 63
inline constexpr uint32_t kGpioOut2 = 0x90600120;  // pins 64 and up

// Free-running 32-bit down-counter.
inline constexpr uint32_t kTimerCount = 0xA0900084;
inline constexpr uint32_t kTimerTicksPerSecond = 2447860;

// Reset control register.
inline constexpr uint32_t kResetControl = 0xA0900188;

// RAM: 64 MiB from address 0. The updater is linked at kCodeBase; the work
// memory arena follows it.
inline constexpr uint32_t kRamBase = 0x00000000;
inline constexpr uint32_t kRamSize = 0x04000000;
inline constexpr uint32_t kCodeBase = 0x00700000;
inline constexpr uint32_t kArenaBase = 0x00780000;
inline constexpr uint32_t kArenaSize = 0x00080000;

}  // namespace board
