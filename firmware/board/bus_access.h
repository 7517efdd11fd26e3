// The board access layer: every device access of the updater goes through these
// reads and writes. Each one reaches the device once, in program order, at its width.
#pragma once

#include <stdint.h>

#if defined(FLASHUPD_HOST)
#include "board/host/host_bus.h"
#endif

namespace board {

#if defined(FLASHUPD_HOST)

inline uint8_t read8(uint32_t address) { return host::bus().read8(address); }
inline uint16_t read16(uint32_t address) { return host::bus().read16(address); }
inline uint32_t read32(uint32_t address) { return host::bus().read32(address); }
inline void write8(uint32_t address, uint8_t value) { host::bus().write8(address, value); }
inline void write16(uint32_t address, uint16_t value) { host::bus().write16(address, value); }
inline void write32(uint32_t address, uint32_t value) { host::bus().write32(address, value); }

// The endless waits of the updater. On the host the bus decides how the run ends.
[[noreturn]] inline void wait_forever() {
  host::bus().wait_forever();
  __builtin_unreachable();  // the compiler does not carry [[noreturn]] through a virtual call
}

#else

inline uint8_t read8(uint32_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }
inline uint16_t read16(uint32_t address) { return *reinterpret_cast<volatile uint16_t*>(address); }
inline uint32_t read32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
inline void write8(uint32_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(address) = value; }
inline void write16(uint32_t address, uint16_t value) {
  *reinterpret_cast<volatile uint16_t*>(address) = value;
}
inline void write32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

// The one place where the updater waits without end; the emulator recognises this loop.
[[noreturn]] void wait_forever();

#endif

}  // namespace board
