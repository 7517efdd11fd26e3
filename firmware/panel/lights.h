// The eight progress lights: the step table and the pattern they show.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

extern const uint8_t lightPatternTable[20];
extern MODULE_STATE int32_t lightStep;
extern MODULE_STATE uint32_t lightPattern;

void lights_reset();
void lights_set_step(int32_t step);
void lights_step(int16_t delta);
// Sends a pattern to the lights unit as it is, leaving the step and pattern alone.
void lights_send(uint32_t pattern);

void lights_reset_state();
