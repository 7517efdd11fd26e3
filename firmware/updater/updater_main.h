// The updater's only entry, called by the board's loader with the image address.
#pragma once

#include <stdint.h>

extern "C" int updater_main(uint32_t image, uint32_t ignored);
