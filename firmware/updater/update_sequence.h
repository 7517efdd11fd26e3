// The update: checks, FPGA sector, erase pass, code region, boot region.
#pragma once

#include <stdint.h>

void run_update();
uint64_t measure_code_image();
