/*
 * Serves the sector map from the first flashDeviceTable entry; sector_of finds the first sector
 * whose successor starts above the offset.
 */
#include "sim/board_layout.h"

namespace sim::layout {

const FlashGeometry& flash_geometry() { return flashDeviceTable[0]; }

int sector_count() { return flash_geometry().sector_count; }

uint32_t sector_start(int sector) { return flash_geometry().sector_start[sector]; }

int sector_of(uint32_t offset) {
  for (int s = 0; s < sector_count(); ++s)
    if (offset < sector_start(s + 1)) return s;
  return -1;
}

}  // namespace sim::layout
