#include "updater/firmware_state.h"

#include "flash/flash_geometry.h"
#include "image/section_table.h"
#include "panel/display.h"
#include "panel/lights.h"
#include "panel/panel_bus.h"
#include "runtime/console.h"
#include "runtime/timebase.h"
#include "updater/arena.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

// Every module's state back to its load value. A module that adds state resets it
// in its own *_reset_state, and that function is called from here; the host tests
// find every variable in the symbol table and fail on one that is missed.
void firmware_reset_state() {
  console_reset_state();
  timebase_reset_state();
  section_table_reset_state();
  flash_geometry_reset_state();
  panel_bus_reset_state();
  display_reset_state();
  lights_reset_state();
  arena_reset_state();
  code_stream_reset_state();
  staging_reset_state();
}
