#include "panel/lights.h"

#include "panel/panel_bus.h"

// Steps 0 to 9: the update's progress (6 to 9 repeat); 16 to 18: the status loop.
// Steps 10 and 19 are replaced at once and 11 to 15 are never reached.
const uint8_t lightPatternTable[20] = {
    0xD0, 0x04, 0x08, 0x20, 0xFC, 0xFC, 0x20, 0x08, 0x04, 0xD0,
    0xFC, 0xFC, 0x20, 0x08, 0x04, 0xD0, 0xFC, 0xF0, 0x0C, 0x00,
};

MODULE_STATE int32_t lightStep = 0;
MODULE_STATE uint32_t lightPattern = 0;

namespace {

constexpr int32_t kProgressWrap = 10;
constexpr int32_t kProgressRepeat = 6;
constexpr int32_t kStatusWrap = 19;
constexpr int32_t kStatusRepeat = 17;

}  // namespace

void lights_send(uint32_t pattern) { panel_transfer(kUnitLights, static_cast<uint8_t>(pattern & 0xFF)); }

void lights_reset() {
  lightStep = 0;
  lightPattern = 0x00;
  lights_send(lightPattern);
}

// Sends nothing: the lights change at the next lights_step, which works from this step.
void lights_set_step(int32_t step) { lightStep = step; }

void lights_step(int16_t delta) {
  if (delta != 0) {
    int32_t old = lightStep;
    lightStep += delta;
    if (lightStep == kProgressWrap) lightStep = kProgressRepeat;
    if (lightStep == kStatusWrap) lightStep = kStatusRepeat;
    // Leaving a step lights its group again, whatever the toggles did to it.
    lightPattern =
        (lightPattern | lightPatternTable[old]) & ~static_cast<uint32_t>(lightPatternTable[lightStep]);
  } else {
    lightPattern ^= lightPatternTable[lightStep];
  }
  lights_send(lightPattern);
}

void lights_reset_state() {
  lightStep = 0;
  lightPattern = 0;
}
