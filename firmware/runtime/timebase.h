// Running tick count over the board's free-running down-counter, and busy delays.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

// Counter value at the previous reading, and ticks counted since the last restart.
extern MODULE_STATE uint32_t timerLastCount;
extern MODULE_STATE uint32_t timerTickCount;

uint32_t timer_ticks();
void timer_restart();
uint32_t timer_elapsed(uint32_t base);
void delay_us(uint32_t microseconds);

// The tick count that delay_us waits for a given number of microseconds.
uint32_t delay_ticks(uint32_t microseconds);
// The wait of delay_us once converted: at least ticks more ticks of the running count.
void timer_wait(uint32_t ticks);

void timebase_reset_state();
