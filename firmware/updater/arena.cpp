#include "updater/arena.h"

uint32_t arenaNext = 0;
uint32_t arenaEnd = 0;

void arena_reset_state() {
  arenaNext = 0;
  arenaEnd = 0;
}
