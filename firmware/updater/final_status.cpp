#include "updater/final_status.h"

#include "board/address_map.h"
#include "board/bus_access.h"
#include "panel/display.h"
#include "panel/lights.h"
#include "runtime/console.h"
#include "runtime/fatal.h"

namespace {

// The loader's requests for the end of the run.
enum Handover : uint32_t {
  kHoldCodeOk = 0,
  kHoldLanFailed = 4,
};

bool asks_for_reset(uint32_t value) { return value == 2 || value == 6 || value == 8 || value == 14; }

// The lights alternate at a pace set by the countdown alone; no timer is read.
[[noreturn]] void status_loop(DisplayText text, uint32_t count) {
  lcd_init();
  lcd_show(text);
  lights_set_step(16);
  for (;;) {
    lights_step(1);
    for (uint32_t c = count; c != 0; --c) __asm__ volatile("" : "+r"(c));
  }
}

}  // namespace

int show_final_status() {
  console_puts("\n\rCODE OK\n\r");
  uint32_t value = board::read32(board::kHandoverWord);
  if (asks_for_reset(value)) cpu_reset();
  if (value == kHoldCodeOk) status_loop("CODE OK         ", 1800000);
  if (value == kHoldLanFailed) status_loop("DLL_LAN FAILED  ", 900000);
  return 0;
}
