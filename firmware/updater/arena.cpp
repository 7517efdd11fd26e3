#include "updater/arena.h"

#include "runtime/fatal.h"

MODULE_STATE uint32_t arenaNext = 0;
MODULE_STATE uint32_t arenaEnd = 0;

void arena_init(uint32_t start, uint32_t size) {
  arenaNext = start;
  arenaEnd = start + size;
}

board::BoardAddr arena_alloc(uint32_t size) {
  if (arenaNext == 0) fatal_error("Memory error\n");
  uint32_t block = (arenaNext + 3) & ~3u;
  arenaNext = block + size;
  // At the end counts as past it: the arena's last byte is never handed out. A
  // request so large that the sum wraps around is past the end as well.
  if (arenaNext >= arenaEnd || arenaNext < block)
    fatal_error("Out of memory %x %x", static_cast<unsigned>(arenaNext), static_cast<unsigned>(arenaEnd));
  return block;
}

void arena_reset_state() {
  arenaNext = 0;
  arenaEnd = 0;
}
