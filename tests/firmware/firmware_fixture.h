// Pieces the updater's tests share: where a test image and a staging buffer sit
// in board RAM, the section listing's title line, the display texts of a run,
// and a flash window that answers reads from a byte array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/address_map.h"
#include "panel_decode.h"
#include "scripted_bus.h"

namespace test {

// Where the tests place the update image in board RAM, as the loader would.
constexpr uint32_t kImage = 0x01000000;

// A sector's worth of board RAM inside the arena, handed to the code as its
// staging buffer where a test sets that buffer up itself.
constexpr uint32_t kStaging = 0x00790000;

// The first line of the section listing on the console.
inline const std::string kTitle = "        SECTION  LMA         OFFSET      SIZE\r\n";

// Every character sent to the display, in order: the texts shown one after another.
inline std::string display_history(const std::vector<BusAccess>& log) {
  std::string out;
  for (uint32_t c : unit_bytes(log, 3)) out.push_back(static_cast<char>(c));
  return out;
}

// Makes the flash window's reads that have no scripted value answer from flash, as
// the device does in read-array mode; every other address keeps the bus's fallback.
// The array must outlive the bus's use of it.
inline void serve_flash_reads(ScriptedBus& bus, const std::vector<uint8_t>& flash) {
  auto previous = bus.fallback;
  bus.fallback = [&flash, previous](unsigned width, uint32_t address) -> uint32_t {
    if ((address & 0xFFC00000) != board::kFlashBase) return previous(width, address);
    uint32_t o = address & (board::kFlashWindowSize - 1), v = 0;
    for (unsigned i = 0; i < width / 8; ++i) v |= static_cast<uint32_t>(flash[o + i]) << (8 * i);
    return v;
  };
}

}  // namespace test
