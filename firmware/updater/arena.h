// The work memory arena: a bump allocator over a fixed RAM region; nothing is freed.
#pragma once

#include <stdint.h>

#include "board/board_ram.h"
#include "board/module_state.h"

// Next free address (0: not set up) and the first address past the arena.
extern MODULE_STATE uint32_t arenaNext;
extern MODULE_STATE uint32_t arenaEnd;

void arena_init(uint32_t start, uint32_t size);
board::BoardAddr arena_alloc(uint32_t size);

void arena_reset_state();
