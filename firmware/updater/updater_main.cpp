#include "updater/updater_main.h"

#include "board/address_map.h"
#include "image/section_table.h"
#include "panel/display.h"
#include "updater/arena.h"
#include "updater/final_status.h"
#include "updater/update_sequence.h"

extern "C" int updater_main(uint32_t image, uint32_t) {
  arena_init(board::kArenaBase, board::kArenaSize);
  lcd_init();
  // A refused header leaves the list empty; the update then stops at its first lookup.
  load_section_table(image);
  run_update();
  return show_final_status();
}
