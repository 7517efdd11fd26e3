// The eight progress lights and the fatal alert loop.
#pragma once

#include <stdint.h>

extern const uint8_t lightPatternTable[20];
extern int32_t lightStep;
extern uint32_t lightPattern;

void lights_reset();
void lights_set_step(int32_t step);
void lights_step(int16_t delta);
[[noreturn]] void fatal_blink();

void lights_reset_state();
