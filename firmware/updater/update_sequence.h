// The update: checks, FPGA sector, erase pass, code region, boot region.
#pragma once

#include <stdint.h>

void run_update();
uint64_t measure_code_image();

// The write-verify cycle on one sector from sectorSource; 0 when a write failed.
int write_verify_sector(int32_t index);
