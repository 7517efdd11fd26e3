#include "runtime/timebase.h"

#include "board/address_map.h"
#include "board/bus_access.h"

uint32_t timerLastCount = 0;
uint32_t timerTickCount = 0;

void timebase_reset_state() {
  timerLastCount = 0;
  timerTickCount = 0;
}
