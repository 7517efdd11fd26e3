#include "panel/panel_bus.h"

#include "board/address_map.h"
#include "board/bus_access.h"

uint16_t controlMirror = 0;
uint16_t strobeMirror = 0;
uint32_t keyRow = 0;
uint8_t keyState[2] = {0, 0};

void panel_bus_reset_state() {
  controlMirror = 0;
  strobeMirror = 0;
  keyRow = 0;
  keyState[0] = 0;
  keyState[1] = 0;
}
