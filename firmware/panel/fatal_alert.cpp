#include "panel/fatal_alert.h"

#include "panel/display.h"
#include "panel/lights.h"
#include "panel/panel_bus.h"
#include "runtime/timebase.h"

namespace {

constexpr uint32_t kAllLights = 0xFF;
constexpr int kFlickersPerPhase = 250;
constexpr uint32_t kFlickerHalfUs = 1000;

}  // namespace

void fatal_blink() {
  alert_on();
  lightPattern |= lightPatternTable[lightStep];
  for (uint32_t k = 0;; ++k) {
    if (k % 2 == 0) {
      lcd_display_on();
    } else {
      lcd_display_off();
    }
    for (int i = 0; i < kFlickersPerPhase; ++i) {
      lights_send(lightPattern);
      delay_us(kFlickerHalfUs);
      lights_send(kAllLights);
      delay_us(kFlickerHalfUs);
    }
  }
}
