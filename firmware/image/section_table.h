// The update image's named sections: read from its ELF section headers once,
// then found by name.
#pragma once

#include <stdint.h>

#include "board/board_ram.h"
#include "board/module_state.h"

// One named section of the update image; the same 52-byte record in board RAM on
// host and board.
struct SectionEntry {
  char name[36];                       // the section's name with its NUL, at most 35 characters
  board::BoardPtr<SectionEntry> next;  // the entry built just before this one
  uint32_t load_address;               // the section header's address field
  uint32_t size;                       // the header's size; code sections rounded up to 16 later
  board::BoardAddr data;               // board address of the section's first byte in the image
};
static_assert(sizeof(SectionEntry) == 52, "SectionEntry is 52 bytes on host and board");

inline constexpr uint32_t kSectionNameMax = 35;

// 2 means big-endian, anything else little-endian. 1 at load.
extern MODULE_STATE uint32_t imageByteOrder;
// Where the image's bytes lie: from its address up to the first byte past its
// section header table (a 64-bit sum, so that it cannot wrap). The table ends
// every image as built, so no section's bytes reach beyond it. Both 0 at load.
extern MODULE_STATE board::BoardAddr imageStart;
extern MODULE_STATE uint64_t sectionTableEnd;
// The newest entry; the list holds the sections in reverse header order. Empty at load.
extern MODULE_STATE board::BoardPtr<SectionEntry> sectionList;

int load_section_table(board::BoardAddr image);
board::BoardPtr<SectionEntry> find_section(const char* name);
uint32_t image_read32(board::BoardAddr field);
uint32_t image_read16(board::BoardAddr field);

void section_table_reset_state();
