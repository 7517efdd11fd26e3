// Whole-sector erase, write and verify with progress output, and the error report.
#pragma once

#include <stdint.h>

#include "board/board_ram.h"

// The console line of every sector erase, sent before the blank check: host
// tools read it back to learn which sectors the updater visited.
inline constexpr char kEraseSectorLine[] = "ERASING SECTOR %4d\n";

int erase_sector(int32_t index);
int write_sector(int32_t index, board::BoardAddr source);
int verify_sector(int32_t index, board::BoardAddr source);
// Writes and verifies until the sector holds the source, erasing it again after
// each verify that failed; 0 when a write failed.
int write_verify_sector(int32_t index, board::BoardAddr source);
void report_flash_error();
[[noreturn]] void show_error_code(uint32_t code);
