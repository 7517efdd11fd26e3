/*
 * Turns the section headers of a 32-bit ELF image in board RAM into a linked list of named entries
 * allocated from the arena. load_section_table checks the header, sets the byte order that
 * image_read16 and image_read32 depend on, then walks the headers; find_section searches the
 * result. Loading adds to whatever the list already holds, and section_table_reset_state empties
 * it.
 */
#include "image/section_table.h"

#include "runtime/console.h"
#include "runtime/text.h"
#include "updater/arena.h"

MODULE_STATE uint32_t imageByteOrder = 1;
MODULE_STATE board::BoardAddr imageStart = 0;
MODULE_STATE uint64_t sectionTableEnd = 0;
MODULE_STATE board::BoardPtr<SectionEntry> sectionList;

namespace {

// ELF header and section header fields that the updater reads.
constexpr uint32_t kClassOffset = 4;
constexpr uint32_t kEncodingOffset = 5;
constexpr uint32_t kVersionOffset = 6;
constexpr uint32_t kSectionTableOffset = 32;
constexpr uint32_t kSectionCountOffset = 48;
constexpr uint32_t kNameIndexOffset = 50;
constexpr uint32_t kSectionHeaderSize = 40;
// This and the next three offsets count from the start of a section header, not of the ELF header.
constexpr uint32_t kHeaderNameOffset = 0;
constexpr uint32_t kHeaderAddress = 12;
constexpr uint32_t kHeaderFileOffset = 16;
constexpr uint32_t kHeaderSize = 20;
constexpr uint8_t kBigEndian = 2;

// Accepts only 32-bit files of ELF version 1, in either byte order. Its single-byte reads work
// before the byte order is known.
bool header_accepted(board::BoardAddr image) {
  if (board::ram_read8(image) != 0x7F || board::ram_read8(image + 1) != 'E' ||
      board::ram_read8(image + 2) != 'L' || board::ram_read8(image + 3) != 'F')
    return false;
  if (board::ram_read8(image + kClassOffset) != 1) return false;
  if (board::ram_read8(image + kVersionOffset) != 1) return false;
  uint8_t encoding = board::ram_read8(image + kEncodingOffset);
  return encoding == 1 || encoding == kBigEndian;
}

// The list keeps its own copy of the name: the name table in the image is
// overwritten later in the run.
void copy_name(char* destination, board::BoardAddr source) {
  // At most 35 characters are copied, so the NUL lands at index 35 at the latest, the last byte of
  // the 36-byte name.
  uint32_t i = 0;
  for (; i < kSectionNameMax; ++i) {
    char c = static_cast<char>(board::ram_read8(source + i));
    if (c == '\0') break;
    destination[i] = c;
  }
  destination[i] = '\0';
}

}  // namespace

// Bytes 00 00 00 34 give 0x34 in big-endian order and 0x34000000 otherwise. Reading by bytes also
// lets a field lie at an unaligned address.
uint32_t image_read32(board::BoardAddr field) {
  uint32_t b0 = board::ram_read8(field), b1 = board::ram_read8(field + 1);
  uint32_t b2 = board::ram_read8(field + 2), b3 = board::ram_read8(field + 3);
  if (imageByteOrder == kBigEndian) return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  return (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
}

uint32_t image_read16(board::BoardAddr field) {
  uint32_t b0 = board::ram_read8(field), b1 = board::ram_read8(field + 1);
  if (imageByteOrder == kBigEndian) return (b0 << 8) | b1;
  return (b1 << 8) | b0;
}

int load_section_table(board::BoardAddr image) {
  if (!header_accepted(image)) return 0;
  imageByteOrder = board::ram_read8(image + kEncodingOffset);

  board::BoardAddr table = image + image_read32(image + kSectionTableOffset);
  uint32_t count = image_read16(image + kSectionCountOffset);
  uint32_t namesIndex = image_read16(image + kNameIndexOffset);
  imageStart = image;
  sectionTableEnd = static_cast<uint64_t>(table) + static_cast<uint64_t>(kSectionHeaderSize) * count;
  // The header at namesIndex describes the name table; names start at its file offset, counted
  // from the image's first byte.
  board::BoardAddr names = image + image_read32(table + kSectionHeaderSize * namesIndex + kHeaderFileOffset);

  console_puts("        SECTION  LMA         OFFSET      SIZE\n");
  for (uint32_t i = 0; i < count; ++i) {
    board::BoardAddr header = table + kSectionHeaderSize * i;
    uint32_t nameOffset = image_read32(header + kHeaderNameOffset);
    // Offset 0 is the empty name in ELF, so unnamed sections, such as the null section at index 0,
    // get no entry.
    if (nameOffset == 0) continue;

    board::BoardPtr<SectionEntry> entry(arena_alloc(sizeof(SectionEntry)));
    entry->next = sectionList;
    sectionList = entry;
    entry->data = image + image_read32(header + kHeaderFileOffset);
    entry->load_address = image_read32(header + kHeaderAddress);
    entry->size = image_read32(header + kHeaderSize);
    copy_name(entry->name, names + nameOffset);

    console_printf("%15s  0x%08x  0x%08x  0x%08x\n\r", entry->name,
                   static_cast<unsigned>(entry->load_address), static_cast<unsigned>(entry->data),
                   static_cast<unsigned>(entry->size));
  }
  return 1;
}

board::BoardPtr<SectionEntry> find_section(const char* name) {
  // The newest entry comes first, so of two sections with the same name the one later in the
  // header table is found.
  for (board::BoardPtr<SectionEntry> entry = sectionList; entry; entry = entry->next)
    if (text_equal(entry->name, name)) return entry;
  return {};
}

void section_table_reset_state() {
  imageByteOrder = 1;
  imageStart = 0;
  sectionTableEnd = 0;
  sectionList = {};
}
