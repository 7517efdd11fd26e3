#include "updater/code_stream.h"

#include "image/section_table.h"

const char* const codeSectionNames[kCodeSectionCount] = {".uboot", ".linux", ".rom", ".info"};

MODULE_STATE CodeDirectory codeDirectory = {};
MODULE_STATE int32_t sectionCount = 0;
MODULE_STATE uint32_t carryCount = 0;
MODULE_STATE board::BoardAddr carryPointer = 0;
MODULE_STATE board::BoardAddr stagingBuffer = 0;
MODULE_STATE board::BoardAddr stagingBase = 0;
MODULE_STATE uint32_t stagingOffset = 0;
MODULE_STATE board::BoardAddr sectorSource = 0;

void build_code_directory() {
  uint32_t offset = kFirstCodeSectionOffset;
  for (sectionCount = 0; sectionCount < kCodeSectionCount; ++sectionCount) {
    board::BoardPtr<SectionEntry> section = find_section(codeSectionNames[sectionCount]);
    // The rounded size stays in the list: the stream takes the pad bytes too.
    section->size = (section->size + 15) & ~15u;
    codeDirectory.entries[sectionCount] = {section->load_address, section->size, offset};
    offset += section->size;
  }
}

void fill_code_sector(uint32_t n) {
  uint32_t p = 0;
  if (sectionCount == 0) {
    // The directory is stored in the CPU's own byte order, as the boot loader reads it.
    board::ram_store(sectorSource, &codeDirectory, sizeof(CodeDirectory));
    n -= sizeof(CodeDirectory);
    p = sizeof(CodeDirectory);
  }
  if (carryCount != 0) {
    uint32_t m = n < carryCount ? n : carryCount;
    board::ram_copy(sectorSource + p, carryPointer, m);
    carryPointer += m;
    carryCount -= m;
    n -= m;
    p += m;
  }
  if (n == 0) return;
  if (sectionCount == kCodeSectionCount) {
    // The last section ran on past the sector where it began; its sector ends the stream.
    board::ram_fill(sectorSource + p, 0, n);
    return;
  }
  for (;;) {
    board::BoardPtr<SectionEntry> section = find_section(codeSectionNames[sectionCount]);
    ++sectionCount;
    carryCount = 0;
    uint32_t s = section->size;
    if (n > s) {
      board::ram_copy(sectorSource + p, section->data, s);
      p += s;
      n -= s;
      if (sectionCount == kCodeSectionCount) {
        board::ram_fill(sectorSource + p, 0, n);
        return;
      }
      continue;
    }
    board::ram_copy(sectorSource + p, section->data, n);
    carryPointer = section->data + n;
    carryCount = s - n;
    return;
  }
}

void advance_staging(uint32_t size) {
  sectorSource = stagingBase + stagingOffset;
  stagingOffset += size;
}

void code_stream_reset_state() {
  codeDirectory = {};
  sectionCount = 0;
  carryCount = 0;
  carryPointer = 0;
  stagingBuffer = 0;
  stagingBase = 0;
  stagingOffset = 0;
  sectorSource = 0;
}
