// A bare-metal flash workload of its own, for timing the ARM engine's CPUs on the
// work any AMD-style NOR flash driver does: 38 sector erases, 1.2 million word
// programs with data polling, and a read-back of the whole flash. It runs in
// place of the updater (linked at 0x700000) and returns the number of words that
// did not read back as programmed: 0 on a sound run.
#include <stdint.h>

#include "board/address_map.h"
#include "board/bus_access.h"
#include "flash/flash_geometry.h"

namespace {

constexpr uint32_t kSectorSize = 0x10000;
constexpr uint32_t kSectors = 38;
// The top 38 sectors, all of the large size.
constexpr uint32_t kFirst = board::kFlashBase + board::kFlashWindowSize - kSectors * kSectorSize;
constexpr uint32_t kWords = 1'200'000;
static_assert(kWords * 2 <= kSectors * kSectorSize);

constexpr uint16_t kDq7 = 0x80;  // data polling: the complement of the final bit 7 while busy
constexpr uint16_t kDq5 = 0x20;  // the device ran out of time

uint16_t pattern(uint32_t i) { return static_cast<uint16_t>(i * 0x9E37u ^ (i >> 5)); }

// Data polling until bit 7 shows the final value; true when the word then reads back.
bool poll(uint32_t address, uint16_t expected) {
  for (;;) {
    uint16_t status = board::read16(address);
    if ((status & kDq7) == (expected & kDq7)) break;
    if ((status & kDq5) && (board::read16(address) & kDq7) != (expected & kDq7)) {
      board::write16(board::kFlashBase, kCommandReset);
      return false;
    }
  }
  return board::read16(address) == expected;
}

void unlock() {
  board::write16(kUnlockAddress1, kUnlockData1);
  board::write16(kUnlockAddress2, kUnlockData2);
}

}  // namespace

extern "C" [[gnu::section(".text.updater_main")]] int updater_main(uint32_t, uint32_t) {
  int errors = 0;
  for (uint32_t s = 0; s < kSectors; ++s) {
    uint32_t sector = kFirst + s * kSectorSize;
    unlock();
    board::write16(kUnlockAddress1, kCommandEraseSetup);
    unlock();
    board::write16(sector, kCommandSectorErase);
    if (!poll(sector, 0xFFFF)) ++errors;
  }
  for (uint32_t i = 0; i < kWords; ++i) {
    uint32_t address = kFirst + 2 * i;
    unlock();
    board::write16(kUnlockAddress1, kCommandProgram);
    board::write16(address, pattern(i));
    if (!poll(address, pattern(i))) ++errors;
  }
  // The read-back covers the whole flash; outside the programmed words it is erased.
  for (uint32_t offset = 0; offset < board::kFlashWindowSize; offset += 2) {
    uint32_t address = board::kFlashBase + offset;
    uint32_t i = (address - kFirst) / 2;
    uint16_t expected = address >= kFirst && i < kWords ? pattern(i) : 0xFFFF;
    if (board::read16(address) != expected) ++errors;
  }
  return errors;
}
