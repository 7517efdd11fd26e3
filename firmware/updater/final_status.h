// The end of the run, as the loader's hand-over word asks.
#pragma once

#include <stdint.h>

int show_final_status();
