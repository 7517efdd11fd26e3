/*
 * Holds the flash's regions in one table and answers from it by region, by byte span and by
 * sector. The enum's value is the row index, so the rows must stand in the order of Region.
 */
#include "runs/flash_regions.h"

#include <array>

#include "sim/board_layout.h"

namespace flashupd {

namespace {

namespace layout = sim::layout;

using Rows = std::array<RegionRow, kRegionCount>;

const Rows& rows() {
  // Built on first use: the code region ends where the flash's sector map does.
  static const Rows table = {{
      {Region::kBoot, "boot", "boot region", 0, layout::kBootSectorCount},
      {Region::kSector7, "sector7", "sector 7", layout::kBootSectorCount, layout::kFpgaSector},
      {Region::kFpga, "fpga", ".fpga", layout::kFpgaSector, layout::kFpgaSector + 1},
      {Region::kCode, "code", nullptr, layout::kFirstCodeSector, layout::sector_count()},
  }};
  return table;
}

}  // namespace

const RegionRow& region_row(Region region) { return rows()[static_cast<size_t>(region)]; }

const char* region_name(Region region) { return region_row(region).name; }

RegionSpan region_span(Region region) {
  const RegionRow& row = region_row(region);
  // end_sector is one past the last, so its start is the first byte after the region.
  return {layout::sector_start(row.first_sector), layout::sector_start(row.end_sector)};
}

std::optional<Region> region_of_sector(int sector) {
  // The ranges are half open: kFpgaSector ends the sector 7 row and belongs to the FPGA row.
  for (const RegionRow& row : rows())
    if (sector >= row.first_sector && sector < row.end_sector) return row.region;
  return std::nullopt;
}

}  // namespace flashupd
