// Host backend of the board access layer: the host installs a bus (the simulated
// board, or a scripted test board) and a block of host memory that stands for board RAM.
#pragma once

#include <stdint.h>

namespace board::host {

class HostBus {
 public:
  virtual ~HostBus() = default;

  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint16_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint8_t value) = 0;
  virtual void write16(uint32_t address, uint16_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;

  // The updater waits without end: the bus ends the run (it must not return).
  [[noreturn]] virtual void wait_forever() = 0;

  // A typed board pointer refers to memory outside the RAM block: the bus ends
  // the run with a bus error (it must not return).
  [[noreturn]] virtual void ram_fault(uint32_t address, uint32_t size) = 0;
};

// Board RAM as the host provides it: board addresses base to base + size - 1.
struct HostRam {
  uint8_t* bytes = nullptr;
  uint32_t base = 0;
  uint32_t size = 0;
};

// Installs the bus and the RAM block that the firmware uses from now on.
void install(HostBus* bus, HostRam ram);

// Every device and RAM access of the updater asks for these: they stay inline.
namespace detail {
extern constinit thread_local HostBus* installedBus;
extern constinit thread_local HostRam installedRam;
}  // namespace detail

inline HostBus& bus() { return *detail::installedBus; }
inline const HostRam& ram() { return detail::installedRam; }

}  // namespace board::host
