/*
 * Moves blocks of bytes to and within board RAM, with one set of functions for the host and one
 * for the board. The host set tests a whole range once and then works directly on host memory, or
 * else goes through the checked byte accessors.
 */
#include "board/board_ram.h"

namespace board {

#if defined(FLASHUPD_HOST)

void ram_copy(BoardAddr destination, BoardAddr source, uint32_t size) {
  if (detail::in_ram(destination, size) && detail::in_ram(source, size)) {
    uint8_t* d = detail::host_byte(destination);
    const uint8_t* s = detail::host_byte(source);
    // Forward byte order, as the board's copy loop: overlapping ranges behave alike.
    for (uint32_t i = 0; i < size; ++i) d[i] = s[i];
    return;
  }
  // A range only partly inside the block also comes here, and each byte is routed on its own.
  for (uint32_t i = 0; i < size; ++i) ram_write8(destination + i, ram_read8(source + i));
}

void ram_fill(BoardAddr destination, uint8_t value, uint32_t size) {
  if (detail::in_ram(destination, size)) {
    uint8_t* d = detail::host_byte(destination);
    for (uint32_t i = 0; i < size; ++i) d[i] = value;
    return;
  }
  for (uint32_t i = 0; i < size; ++i) ram_write8(destination + i, value);
}

void ram_store(BoardAddr destination, const void* source, uint32_t size) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  // The source is a host pointer, so only the destination is translated.
  for (uint32_t i = 0; i < size; ++i) ram_write8(destination + i, s[i]);
}

#else

void ram_copy(BoardAddr destination, BoardAddr source, uint32_t size) {
  uint8_t* d = reinterpret_cast<uint8_t*>(destination);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < size; ++i) d[i] = s[i];
}

void ram_fill(BoardAddr destination, uint8_t value, uint32_t size) {
  uint8_t* d = reinterpret_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < size; ++i) d[i] = value;
}

void ram_store(BoardAddr destination, const void* source, uint32_t size) {
  // Here globals and board RAM share one address space, so the pointer already is a board address.
  ram_copy(destination, reinterpret_cast<BoardAddr>(source), size);
}

#endif

}  // namespace board
