// The flash's CFI query table (0x98 at word 0x55): "QRY", the AMD command set, the
// timing of the part description, and the geometry (8 sectors of 8 KiB at the
// bottom, then 63 of 64 KiB).
#pragma once

#include <cstdint>

#include "sim/flash_timing.h"

namespace sim {

// The word at a word address in CFI query mode (low byte; the high byte is 0).
uint16_t cfi_word(const FlashTiming& timing, uint32_t wordAddress);

}  // namespace sim
