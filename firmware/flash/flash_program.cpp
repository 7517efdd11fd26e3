#include "flash/flash_program.h"

#include "board/address_map.h"
#include "board/bus_access.h"

namespace {

constexpr uint16_t kErased = 0xFFFF;

// How a poll ends, and the status each operation reports for it.
struct PollResults {
  FlashStatus failed;       // DQ7 showed the end, but the word read back is wrong
  FlashStatus late_failed;  // DQ5 rose, then DQ7 showed the end, but the word is wrong
  FlashStatus timed_out;    // DQ5 rose and DQ7 still did not show the end
};

constexpr PollResults kProgramResults = {flash_status::kProgramFailed, flash_status::kProgramLateFailed,
                                         flash_status::kProgramTimeout};
constexpr PollResults kEraseResults = {flash_status::kEraseFailed, flash_status::kEraseLateFailed,
                                       flash_status::kEraseTimeout};

// Data polling: bit 7 reads the complement of the final bit 7 until the embedded
// operation ends (done holds that final bit); bit 5 says the device ran out of
// time. Bit 7 is looked at first so that a read showing both counts as done.
// After a time-out one more read decides between a late finish and a real failure.
FlashStatus poll(uint32_t address, uint16_t expected, uint16_t done, const PollResults& results) {
  for (;;) {
    uint16_t r1 = board::read16(address);
    if ((r1 & kDq7) == done) break;
    if (r1 & kDq5) {
      uint16_t r2 = board::read16(address);
      if ((r2 & kDq7) != done) {
        flash_reset();
        return results.timed_out;
      }
      if (board::read16(address) == expected) return flash_status::kOk;
      flash_reset();
      return results.late_failed;
    }
  }
  if (board::read16(address) == expected) return flash_status::kOk;
  flash_reset();
  return results.failed;
}

// Reads up to the first word that is not erased; a blank sector is read whole.
bool sector_needs_erase(uint32_t start, uint32_t end) {
  for (uint32_t offset = start; offset < end; offset += 2) {
    if (board::read16(board::kFlashBase | offset) != kErased) return true;
  }
  return false;
}

}  // namespace

FlashStatus flash_program_word(uint32_t address, uint16_t value) {
  board::write16(commandAddress1, kUnlockData1);
  board::write16(commandAddress2, kUnlockData2);
  board::write16(commandAddress3, kCommandProgram);
  board::write16(address, value);
  flashStatus = flash_poll(kOperationProgram, address, value);
  return flashStatus;
}

void flash_erase_sector(int32_t index) {
  if (index < 0 || index >= currentGeometry->sector_count) {
    flashStatus = flash_status::kBadSector;
    return;
  }
  const uint32_t start = currentGeometry->sector_start[index];
  const uint32_t end = currentGeometry->sector_start[index + 1];
  const uint32_t first = board::kFlashBase | start;

  // A blank sector gets no command: erasing costs the device far more time than reading it.
  if (sector_needs_erase(start, end)) {
    board::write16(kUnlockAddress1, kUnlockData1);
    board::write16(kUnlockAddress2, kUnlockData2);
    board::write16(kUnlockAddress1, kCommandEraseSetup);
    board::write16(kUnlockAddress1, kUnlockData1);
    board::write16(kUnlockAddress2, kUnlockData2);
    board::write16(first, kCommandSectorErase);
  }
  if (flashStatus == flash_status::kOk) flashStatus = flash_poll(kOperationErase, first, kErased);
}

FlashStatus flash_poll(int32_t operation, uint32_t address, uint16_t expected) {
  switch (operation) {
    case kOperationProgram:
      return poll(address, expected, expected & kDq7, kProgramResults);
    case kOperationEraseAlike:
    case kOperationErase:
      // An erased word reads bit 7 as 1, whatever value the caller expects.
      return poll(address, expected, kDq7, kEraseResults);
    default:
      return flash_status::kOk;
  }
}
