// The code region stream (directory, then the four code sections) cut into
// sectors, and the sector staging state shared by all flash writers.
#pragma once

#include <stdint.h>

#include "board/board_ram.h"
#include "board/module_state.h"

struct DirectoryEntry {
  uint32_t load_address;
  uint32_t size;          // rounded up to a multiple of 16
  uint32_t flash_offset;  // from the start of the flash
};

struct CodeDirectory {
  DirectoryEntry entries[4];
};
static_assert(sizeof(CodeDirectory) == 48, "the directory is 48 bytes in flash");

inline constexpr int kCodeSectionCount = 4;
inline constexpr uint32_t kCodeRegionStart = 0x20000;
inline constexpr uint32_t kFirstCodeSectionOffset = 0x20030;
inline constexpr int32_t kFirstCodeSector = 9;
inline constexpr uint32_t kStagingBufferSize = 0x10000;

extern const char* const codeSectionNames[kCodeSectionCount];
extern MODULE_STATE CodeDirectory codeDirectory;

// Code stream state.
extern MODULE_STATE int32_t sectionCount;
extern MODULE_STATE uint32_t carryCount;
extern MODULE_STATE board::BoardAddr carryPointer;

// Sector staging state. stagingBuffer is the 64 KiB buffer taken from the arena
// for the run; the FPGA sector image and, at the end, the boot block are formed in it.
extern MODULE_STATE board::BoardAddr stagingBuffer;
extern MODULE_STATE board::BoardAddr stagingBase;
extern MODULE_STATE uint32_t stagingOffset;
extern MODULE_STATE board::BoardAddr sectorSource;

void build_code_directory();
void fill_code_sector(uint32_t n);
void advance_staging(uint32_t size);

void code_stream_reset_state();
