/*
 * Loads small ELF images from the scripted board's RAM and checks the section table built from
 * them: the entries taken from the arena, the list that links them newest first, lookup by name
 * and the console listing. ImageBuilder supplies the images along with the file offsets that the
 * expected addresses are computed from. The table, the byte order and the arena are global state,
 * so a test that loads twice either resets them or checks that they survive.
 */
#include "image/section_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/address_map.h"
#include "firmware_fixture.h"
#include "image_builder.h"
#include "scripted_bus.h"
#include "updater/arena.h"

using namespace test;

namespace {

// One line of the console's section table as it reaches the port.
std::string table_line(const std::string& name, uint32_t lma, uint32_t offset, uint32_t size) {
  char line[128];
  // Names are padded to 15 characters on the left, but longer ones are not cut: a 35-character
  // name prints in full and moves the later columns.
  std::snprintf(line, sizeof line, "%15s  0x%08x  0x%08x  0x%08x\r\n\r", name.c_str(), lma, offset, size);
  return line;
}

struct SectionTable : ::testing::Test {
  // 32 MiB leaves room for two images at once, one at kImage and one at 0x01800000. Since RAM
  // starts at address 0, board addresses also serve as indexes into bus.ram.
  ScriptedBus bus{0, 32u << 20};
  void SetUp() override { arena_init(board::kArenaBase, board::kArenaSize); }
  std::string console() const { return bus.serial_bytes(board::kConsoleData); }

  // Code and data sections, an unnamed one, a section without file contents.
  static ImageBuilder typical(bool bigEndian) {
    ImageBuilder b;
    b.bigEndian = bigEndian;
    // The section without contents carries only a size field, 0x1234, which must reach the table
    // although the file holds no such bytes. The unnamed section sits second, so offsets[2] and
    // offsets[3] belong to the sections after it.
    b.add({.name = ".text", .address = 0x700000, .bytes = pattern_bytes(0x40)})
        .add({.name = "", .bytes = pattern_bytes(8), .unnamed = true})
        .add({.name = ".bss", .address = 0x70A000, .sizeField = 0x1234})
        .add({.name = ".info", .bytes = {'C', 'O', 'D', 'E', ' ', 'O', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    return b;
  }
};

TEST_F(SectionTable, ListsNamedSectionsInHeaderOrderInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    bus.log.clear();
    section_table_reset_state();
    // The second pass needs a fresh table and arena, or its list would go on from the
    // little-endian entries.
    arena_init(board::kArenaBase, board::kArenaSize);
    ImageBuilder b = typical(bigEndian);
    ASSERT_EQ(load_section_table(b.place(bus, kImage)), 1);

    EXPECT_EQ(imageByteOrder, bigEndian ? 2u : 1u);
    // The first line is spelled out in full, so the format is checked independently of table_line.
    // Its 0x01000100 is the image address plus the first data offset, 0x100.
    EXPECT_EQ(console(), kTitle + "          .text  0x00700000  0x01000100  0x00000040\r\n\r" +
                             table_line(".bss", 0x70A000, kImage + b.offsets[2], 0x1234) +
                             table_line(".info", 0, kImage + b.offsets[3], 16) +
                             table_line(".shstrtab", 0, kImage + b.namesOffset, b.namesSize));

    // Newest first: the list runs backwards through the header order.
    std::vector<std::string> names;
    for (auto e = sectionList; e; e = e->next) names.push_back(e->name);
    EXPECT_EQ(names, (std::vector<std::string>{".shstrtab", ".info", ".bss", ".text"}));

    auto bss = find_section(".bss");
    ASSERT_TRUE(bss);
    EXPECT_EQ(bss->load_address, 0x70A000u);
    EXPECT_EQ(bss->size, 0x1234u);
    EXPECT_EQ(bss->data, kImage + b.offsets[2]);
    auto text = find_section(".text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->data, kImage + 0x100);
    EXPECT_FALSE(find_section(".rom"));
    EXPECT_FALSE(find_section(".tex"));
  }
}

TEST_F(SectionTable, EntriesComeFromTheArena) {
  ImageBuilder b = typical(false);
  load_section_table(b.place(bus, kImage));
  EXPECT_EQ(find_section(".text").address(), board::kArenaBase);
  // Entries are 52 bytes and follow each other without gaps. The .bss entry comes directly after
  // .text, so the unnamed section between them took no space, and four entries in all move the
  // arena on by 208 bytes.
  EXPECT_EQ(find_section(".bss").address(), board::kArenaBase + 52);
  EXPECT_EQ(sectionList.address(), board::kArenaBase + 3 * 52);
  EXPECT_EQ(arenaNext, board::kArenaBase + 4 * 52);
}

TEST_F(SectionTable, RefusedHeadersBuildAndPrintNothing) {
  // A big-endian image first, so that a refusal visibly keeps the byte order.
  ImageBuilder good = typical(true);
  // This image lies away from kImage, so the damaged images below do not overwrite it. They are
  // little-endian, so a refusal that came after the byte order was stored would show as 1 instead
  // of 2.
  ASSERT_EQ(load_section_table(good.place(bus, 0x01800000)), 1);
  const auto head = sectionList;
  const uint32_t arenaBefore = arenaNext;

  struct Case {
    const char* what;
    uint32_t at;
    uint8_t value;
  };
  for (const Case& c :
       {Case{"magic 0", 0, 0x7E}, Case{"magic 1", 1, 'e'}, Case{"magic 2", 2, 'l'}, Case{"magic 3", 3, 'G'},
        Case{"class 2", 4, 2}, Case{"class 0", 4, 0}, Case{"encoding 0", 5, 0}, Case{"encoding 3", 5, 3},
        Case{"version 0", 6, 0}, Case{"version 2", 6, 2}}) {
    SCOPED_TRACE(c.what);
    ImageBuilder b = typical(false);
    b.place(bus, kImage);
    // One byte of the ELF identification is damaged per case: offsets 0 to 3 hold the magic, 4 the
    // class, 5 the byte order and 6 the version.
    bus.ram[kImage + c.at] = c.value;
    bus.log.clear();
    EXPECT_EQ(load_section_table(kImage), 0);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(imageByteOrder, 2u);
    EXPECT_EQ(sectionList, head);
    EXPECT_EQ(arenaNext, arenaBefore);
  }
}

TEST_F(SectionTable, EmptyNameIsListedAndCountZeroPrintsTheTitleOnly) {
  ImageBuilder b;
  // An empty name is not the same as the unnamed flag: this section gets an entry, a printed line
  // and can be found, while the unnamed one in typical() is left out.
  b.add({.name = "", .address = 0x10, .bytes = pattern_bytes(4)});
  ASSERT_EQ(load_section_table(b.place(bus, kImage)), 1);
  EXPECT_EQ(console(), kTitle + table_line("", 0x10, kImage + b.offsets[0], 4) +
                           table_line(".shstrtab", 0, kImage + b.namesOffset, b.namesSize));
  auto empty = find_section("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->load_address, 0x10u);

  section_table_reset_state();
  bus.log.clear();
  b.place(bus, kImage);
  // Offset 48 holds the 16-bit section count of a 32-bit ELF header. With zero sections the load
  // still succeeds and prints the title.
  bus.ram[kImage + 48] = 0;
  bus.ram[kImage + 49] = 0;
  EXPECT_EQ(load_section_table(kImage), 1);
  EXPECT_EQ(console(), kTitle);
  EXPECT_FALSE(sectionList);
}

TEST_F(SectionTable, SameNameFindsTheLaterHeader) {
  ImageBuilder b;
  // Lookup starts at the newest entry, so the second .rom, 32 bytes long, hides the first.
  b.add({.name = ".rom", .bytes = pattern_bytes(16)}).add({.name = ".rom", .bytes = pattern_bytes(32)});
  load_section_table(b.place(bus, kImage));
  auto rom = find_section(".rom");
  ASSERT_TRUE(rom);
  EXPECT_EQ(rom->size, 32u);
  EXPECT_EQ(rom->data, kImage + b.offsets[1]);
}

TEST_F(SectionTable, LongNamesAreCutTo35Characters) {
  const std::string longName = ".a_section_name_of_forty_characters_xyz";
  ASSERT_EQ(longName.size(), 39u);
  const std::string cut = longName.substr(0, 35);
  ImageBuilder b;
  // The second name has exactly 35 characters, the longest that is kept whole, while the first
  // loses its last four. A lookup with the full 39 characters fails, since the request is not cut
  // to match.
  b.add({.name = longName, .address = 0xABCD, .bytes = pattern_bytes(4)})
      .add({.name = std::string(35, 'n'), .bytes = pattern_bytes(4)});
  load_section_table(b.place(bus, kImage));

  EXPECT_FALSE(find_section(longName.c_str()));
  auto entry = find_section(cut.c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name[35], '\0');
  // The cut stays inside the name field: the fields after it are intact.
  EXPECT_EQ(entry->load_address, 0xABCDu);
  EXPECT_FALSE(entry->next);
  EXPECT_TRUE(find_section(std::string(35, 'n').c_str()));
  EXPECT_NE(console().find(table_line(cut, 0xABCD, kImage + b.offsets[0], 4)), std::string::npos);
}

TEST_F(SectionTable, FieldReadsFollowTheImageByteOrder) {
  // Unaligned on purpose: the fields are read a byte at a time.
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  board::ram_store(0x2001, bytes, sizeof bytes);
  EXPECT_EQ(image_read32(0x2001), 0x44332211u);
  EXPECT_EQ(image_read16(0x2002), 0x3322u);
  imageByteOrder = 2;
  EXPECT_EQ(image_read32(0x2001), 0x11223344u);
  EXPECT_EQ(image_read16(0x2002), 0x2233u);
  // Only the value 2 selects big-endian reads. Any of these others reads the bytes 22 33 44 55 as
  // 0x55443322.
  for (uint32_t order : {0u, 3u, 0xFFFFFFFFu}) {
    imageByteOrder = order;
    EXPECT_EQ(image_read32(0x2002), 0x55443322u);
  }
}

}  // namespace
