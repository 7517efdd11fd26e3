#include "panel/display.h"

int32_t cursorCache = 0;

void display_reset_state() { cursorCache = 0; }
