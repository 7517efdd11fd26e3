// Change detection and staging of the FPGA sector and the boot region.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

inline constexpr uint32_t kBootBlockSize = 0xE000;
inline constexpr uint32_t kFpgaSectorLimit = 0x10000;
inline constexpr uint32_t kLegacyHeaderSize = 64;
inline constexpr uint32_t kLegacyDataCrcOffset = 24;
inline constexpr int32_t kFpgaSector = 8;
inline constexpr int32_t kBootSectorCount = 7;

// The boot payload's length, counted up to an even number.
extern MODULE_STATE int32_t bootSize;

int stage_fpga_image();
int stage_boot_image();
void update_boot_region();

void staging_reset_state();
