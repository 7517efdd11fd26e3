#include "panel/lights.h"

int32_t lightStep = 0;
uint32_t lightPattern = 0;

void lights_reset_state() {
  lightStep = 0;
  lightPattern = 0;
}
