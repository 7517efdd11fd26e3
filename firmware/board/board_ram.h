// Board RAM as the firmware sees it: 32-bit board addresses everywhere. On the
// board an address is the plain pointer; on the host it indexes the RAM block
// that the host provides, and an access outside that block goes to the host's
// bus instead of host memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "board/bus_access.h"

namespace board {

using BoardAddr = uint32_t;

#if defined(FLASHUPD_HOST)

namespace detail {
// True when [address, address + size) lies inside the host's RAM block.
inline bool in_ram(BoardAddr address, uint32_t size) {
  const host::HostRam& r = host::ram();
  uint32_t offset = address - r.base;
  return offset < r.size && size <= r.size - offset;
}
inline uint8_t* host_byte(BoardAddr address) { return host::ram().bytes + (address - host::ram().base); }
}  // namespace detail

// The host memory behind a board object; outside the block the run ends.
inline void* ram_object(BoardAddr address, uint32_t size) {
  if (!detail::in_ram(address, size)) host::bus().ram_fault(address, size);
  return detail::host_byte(address);
}

inline uint8_t ram_read8(BoardAddr address) {
  if (detail::in_ram(address, 1)) return *detail::host_byte(address);
  return read8(address);
}
inline void ram_write8(BoardAddr address, uint8_t value) {
  if (detail::in_ram(address, 1)) {
    *detail::host_byte(address) = value;
    return;
  }
  write8(address, value);
}
// Little-endian, as the board's CPU; address must be 2-aligned.
inline uint16_t ram_read16(BoardAddr address) {
  if (detail::in_ram(address, 2)) {
    const uint8_t* p = detail::host_byte(address);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  return read16(address);
}
inline uint32_t ram_read32(BoardAddr address) {
  if (detail::in_ram(address, 4)) {
    const uint8_t* p = detail::host_byte(address);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  return read32(address);
}

#else

inline void* ram_object(BoardAddr address, uint32_t) { return reinterpret_cast<void*>(address); }

inline uint8_t ram_read8(BoardAddr address) { return *reinterpret_cast<const uint8_t*>(address); }
inline void ram_write8(BoardAddr address, uint8_t value) { *reinterpret_cast<uint8_t*>(address) = value; }
inline uint16_t ram_read16(BoardAddr address) { return *reinterpret_cast<const uint16_t*>(address); }
inline uint32_t ram_read32(BoardAddr address) { return *reinterpret_cast<const uint32_t*>(address); }

#endif

// Block operations on board RAM.
void ram_copy(BoardAddr destination, BoardAddr source, uint32_t size);
void ram_fill(BoardAddr destination, uint8_t value, uint32_t size);
// From the firmware's own memory (its globals and constants) into board RAM.
void ram_store(BoardAddr destination, const void* source, uint32_t size);

// A typed reference to a record in board RAM, stored as its 32-bit board address.
template <typename T>
class BoardPtr {
 public:
  constexpr BoardPtr() = default;
  constexpr explicit BoardPtr(BoardAddr address) : address_(address) {}

  constexpr BoardAddr address() const { return address_; }
  constexpr explicit operator bool() const { return address_ != 0; }
  T* get() const { return static_cast<T*>(ram_object(address_, sizeof(T))); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  friend constexpr bool operator==(BoardPtr a, BoardPtr b) { return a.address_ == b.address_; }

 private:
  BoardAddr address_ = 0;
};

}  // namespace board
