// Word program and sector erase with completion polling.
#pragma once

#include <stdint.h>

#include "flash/flash_geometry.h"

// Status bits of a word read while an embedded operation runs.
inline constexpr uint16_t kDq7 = 0x80;  // data polling: complement of bit 7 until done
inline constexpr uint16_t kDq5 = 0x20;  // the device exceeded its time limit

// What flash_poll waits for. Any other value returns at once, without a read.
enum FlashOperation : int32_t {
  kOperationProgram = 0,
  kOperationEraseAlike = 1,  // polled as an erase
  kOperationErase = 2,
};

FlashStatus flash_program_word(uint32_t address, uint16_t value);
void flash_erase_sector(int32_t index);
FlashStatus flash_poll(int32_t operation, uint32_t address, uint16_t expected);
