// The flash's regions as the update rewrites them: the boot region, sector 7
// between it and the FPGA sector, the FPGA sector and the code region, each a
// range of sectors of the board's layout.
#pragma once

#include <cstdint>
#include <optional>

namespace flashupd {

enum class Region : uint8_t { kBoot, kSector7, kFpga, kCode };
inline constexpr int kRegionCount = 4;

struct RegionRow {
  Region region;
  const char* name;  // "boot", "sector7", ...: the word of the JSON and the tables
  // "boot region", "sector 7", ...: what a run's flash map writes over it; none for
  // the code region, where the map names the directory and the sections instead.
  const char* map_label;
  int first_sector;
  int end_sector;  // one past the last
};
// One row per region, in the order of the flash.
const RegionRow& region_row(Region region);

const char* region_name(Region region);  // "boot", "sector7", "fpga", "code"

struct RegionSpan {
  uint32_t start;
  uint32_t end;  // one past the last byte
};
RegionSpan region_span(Region region);

// The region holding a sector; none for a sector outside the flash.
std::optional<Region> region_of_sector(int sector);

}  // namespace flashupd
