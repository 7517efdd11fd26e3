#include "runtime/console.h"

#include "board/address_map.h"
#include "board/bus_access.h"

uint32_t consoleMirror = 0;
uint32_t mirrorPin = 47;

void console_reset_state() {
  consoleMirror = 0;
  mirrorPin = 47;
}
