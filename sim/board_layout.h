// The board as the host tools see it: the RAM, where the updater, its loader's
// stack and its work memory arena lie, and the flash with its sector map, all
// taken from the firmware's own constants. The device models keep numbers of
// their own, so that a wrong constant on either side shows as a difference.
#pragma once

#include <cstdint>

#include "board/address_map.h"
#include "flash/flash_geometry.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace sim::layout {

inline constexpr uint32_t kRamBase = board::kRamBase;
inline constexpr uint32_t kRamSize = board::kRamSize;

// The updater's code and data are linked here; the board's loader calls this address.
inline constexpr uint32_t kCodeBase = board::kCodeBase;
inline constexpr uint32_t kArenaBase = board::kArenaBase;
inline constexpr uint32_t kArenaEnd = board::kArenaBase + board::kArenaSize;
// The loader's stack grows down from the arena, into the gap that the updater's
// link keeps below it; the updater needs well under 1 KiB of it.
inline constexpr uint32_t kStackTop = board::kArenaBase;
inline constexpr uint32_t kStackSize = 0x10000;
inline constexpr uint32_t kStackBase = kStackTop - kStackSize;

inline constexpr uint32_t kFlashBase = board::kFlashBase;
inline constexpr uint32_t kFlashSize = board::kFlashWindowSize;

// The sector map of the device the updater identifies (device code 0x5F).
const FlashGeometry& flash_geometry();
int sector_count();
// Start of sector s, 0 to sector_count(); sector_start(sector_count()) is the flash's end.
uint32_t sector_start(int sector);
// The sector holding a flash offset, or -1 beyond the flash.
int sector_of(uint32_t offset);

// The sectors the update rewrites, as the updater numbers them: the boot region
// from sector 0, the FPGA sector, and the code region from its first sector to the end.
inline constexpr int kBootSectorCount = ::kBootSectorCount;
inline constexpr int kFpgaSector = ::kFpgaSector;
inline constexpr int kFirstCodeSector = ::kFirstCodeSector;

}  // namespace sim::layout
