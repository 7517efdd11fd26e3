// The updater's only entry, called by the board's loader with the image address.
#pragma once

#include <stdint.h>

extern "C" int updater_main(uint32_t image, uint32_t ignored);

// Puts every piece of firmware state back to its load value, as loading the image
// does on the board; lets the host run the updater many times in one process.
void firmware_reset_state();
