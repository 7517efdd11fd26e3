#include "updater/code_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/address_map.h"
#include "firmware_fixture.h"
#include "image/section_table.h"
#include "image_builder.h"
#include "scripted_bus.h"
#include "updater/arena.h"

using namespace test;

namespace {

constexpr uint32_t kSector = 0x10000;

struct CodeStream : ::testing::Test {
  ScriptedBus bus{0, 32u << 20};
  ImageBuilder image;

  void SetUp() override { arena_init(board::kArenaBase, board::kArenaSize); }

  // Code sections of the given sizes, each followed in the file by 15 bytes that
  // are not zero, so that pad bytes taken from the image can be told apart.
  void load(std::vector<uint32_t> sizes, std::vector<uint32_t> addresses = {0, 0, 0, 0}) {
    const char* names[] = {".uboot", ".linux", ".rom", ".info"};
    for (int k = 0; k < 4; ++k)
      image.add({.name = names[k],
                 .address = addresses[k],
                 .bytes = pattern_bytes(sizes[k], static_cast<uint8_t>(40 * k + 1)),
                 .after = std::vector<uint8_t>(15, static_cast<uint8_t>(0xA0 + k))});
    ASSERT_EQ(load_section_table(image.place(bus, kImage)), 1);
  }

  // The stream as it must reach the flash: the directory, each section's rounded
  // size from its first byte in the image, then zero bytes to a sector end.
  std::vector<uint8_t> expected_stream() const {
    std::vector<uint8_t> out(48);
    std::memcpy(out.data(), &codeDirectory, 48);
    for (int k = 0; k < 4; ++k) {
      const DirectoryEntry& e = codeDirectory.entries[k];
      const uint8_t* from = bus.ram.data() + kImage + image.offsets[k];
      out.insert(out.end(), from, from + e.size);
    }
    out.resize((out.size() + kSector - 1) / kSector * kSector, 0);
    return out;
  }

  // Runs the code phase's stream side: one fill per sector, each sector taken
  // out of the staging buffer, until every section is placed.
  std::vector<uint8_t> stream_sectors(int limit = 62) {
    sectorSource = kStaging;
    build_code_directory();
    sectionCount = 0;
    carryCount = 0;
    std::vector<uint8_t> flash;
    for (int i = 0; i < limit; ++i) {
      // Positions that the fill leaves alone would show as 0xEE.
      std::memset(bus.ram.data() + kStaging, 0xEE, kSector);
      fill_code_sector(kSector);
      flash.insert(flash.end(), bus.ram.begin() + kStaging, bus.ram.begin() + kStaging + kSector);
      if (sectionCount == 4 && carryCount == 0) break;
    }
    return flash;
  }

  const uint8_t* section_bytes(int k) const { return bus.ram.data() + kImage + image.offsets[k]; }
};

TEST_F(CodeStream, WorkedExampleDirectory) {
  load({0xF000, 0x12345, 0x30000, 0x10});
  build_code_directory();
  EXPECT_EQ(sectionCount, 4);

  const uint32_t want[4][3] = {
      {0, 0xF000, 0x20030}, {0, 0x12350, 0x2F030}, {0, 0x30000, 0x41380}, {0, 0x10, 0x71380}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(codeDirectory.entries[k].load_address, want[k][0]);
    EXPECT_EQ(codeDirectory.entries[k].size, want[k][1]);
    EXPECT_EQ(codeDirectory.entries[k].flash_offset, want[k][2]);
    EXPECT_EQ(find_section(codeSectionNames[k])->size, want[k][1]);
  }

  sectorSource = kStaging;
  sectionCount = 0;
  fill_code_sector(kSector);
  const uint8_t slot1[12] = {0x00, 0x00, 0x00, 0x00, 0x50, 0x23, 0x01, 0x00, 0x30, 0xF0, 0x02, 0x00};
  EXPECT_EQ(0, std::memcmp(bus.ram.data() + kStaging + 0x0C, slot1, 12));
}

TEST_F(CodeStream, DirectoryKeepsLoadAddressesInTheCpuByteOrder) {
  load({0x20, 0x20, 0x20, 0x10}, {0x21000000, 0x80008000, 0, 0x12345678});
  build_code_directory();
  sectorSource = kStaging;
  sectionCount = 0;
  fill_code_sector(kSector);
  const uint8_t* dir = bus.ram.data() + kStaging;
  const uint8_t slot0[4] = {0x00, 0x00, 0x00, 0x21},
                slot3[12] = {0x78, 0x56, 0x34, 0x12, 0x10, 0, 0, 0, 0x90, 0x00, 0x02, 0x00};
  EXPECT_EQ(0, std::memcmp(dir, slot0, 4));
  EXPECT_EQ(0, std::memcmp(dir + 36, slot3, 12));
}

TEST_F(CodeStream, WorkedExampleSectors) {
  load({0xF000, 0x12345, 0x30000, 0x10});
  std::vector<uint8_t> flash = stream_sectors();
  ASSERT_EQ(flash.size(), 6u * kSector);  // sectors 9 to 14
  EXPECT_EQ(flash, expected_stream());

  // Spot checks against the worked example's sector table (flash offset - 0x20000).
  EXPECT_EQ(0, std::memcmp(&flash[0x30], section_bytes(0), 0xF000));              // all of .uboot
  EXPECT_EQ(0, std::memcmp(&flash[0xF030], section_bytes(1), 0xFD0));             // .linux to 0xFCF
  EXPECT_EQ(0, std::memcmp(&flash[0x10000], section_bytes(1) + 0xFD0, 0x10000));  // sector 10
  EXPECT_EQ(flash[0x21374], section_bytes(1)[0x12344]);                           // last own byte
  EXPECT_EQ(std::vector<uint8_t>(&flash[0x21375], &flash[0x21380]), std::vector<uint8_t>(11, 0xA1));
  EXPECT_EQ(0, std::memcmp(&flash[0x21380], section_bytes(2), 0xEC80));  // .rom in sector 11
  EXPECT_EQ(0, std::memcmp(&flash[0x51380], section_bytes(3), 0x10));    // .info at 0x71380
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x51390, flash.end()), std::vector<uint8_t>(0xEC70, 0));
}

TEST_F(CodeStream, SectionEndingAtASectorEndLeavesNoCarry) {
  load({kSector - 48, 0x20, 0x10, 0x10});
  build_code_directory();
  sectorSource = kStaging;
  sectionCount = 0;
  fill_code_sector(kSector);
  EXPECT_EQ(sectionCount, 1);
  EXPECT_EQ(carryCount, 0u);
  EXPECT_EQ(bus.ram[kStaging + kSector - 1], section_bytes(0)[kSector - 49]);

  fill_code_sector(kSector);
  EXPECT_EQ(sectionCount, 4);
  EXPECT_EQ(0, std::memcmp(bus.ram.data() + kStaging, section_bytes(1), 0x20));
  EXPECT_EQ(0, std::memcmp(bus.ram.data() + kStaging + 0x30, section_bytes(3), 0x10));
}

TEST_F(CodeStream, LastSectionEndingAtASectorEndGetsNoZeroFill) {
  load({kSector - 48 - 0x10, 0, 0, 0x10});
  std::vector<uint8_t> flash = stream_sectors();
  ASSERT_EQ(flash.size(), kSector);
  EXPECT_EQ(0, std::memcmp(&flash[kSector - 0x10], section_bytes(3), 0x10));
}

TEST_F(CodeStream, EmptySectionTakesNoBytesAndSharesTheNextOffset) {
  load({0x100, 0, 0x35, 0x10});
  std::vector<uint8_t> flash = stream_sectors();
  EXPECT_EQ(codeDirectory.entries[1].size, 0u);
  EXPECT_EQ(codeDirectory.entries[1].flash_offset, 0x20130u);
  EXPECT_EQ(codeDirectory.entries[2].flash_offset, 0x20130u);
  EXPECT_EQ(codeDirectory.entries[3].flash_offset, 0x20170u);
  EXPECT_EQ(flash, expected_stream());
  // .rom's 0x35 bytes are padded with 11 bytes that follow it in the image.
  EXPECT_EQ(flash[0x130 + 0x35], 0xA2);
  EXPECT_EQ(flash[0x170], section_bytes(3)[0]);
}

TEST_F(CodeStream, LongSectionsFillWholeSectors) {
  load({0x10, 3 * kSector + 0x100, 0x10, 0x10});
  std::vector<uint8_t> flash = stream_sectors();
  ASSERT_EQ(flash.size(), 4u * kSector);
  EXPECT_EQ(flash, expected_stream());
  EXPECT_EQ(0, std::memcmp(&flash[2 * kSector], section_bytes(1) + 2 * kSector - 0x40, kSector));
}

// A last section longer than the room left in its first sector: the stream goes
// on until it is placed whole, and the sector where it ends gets the zero fill.
TEST_F(CodeStream, LastSectionRunningPastItsFirstSectorIsPlacedWhole) {
  load({0x8000, 0x10, 0x10, 0x18000});
  std::vector<uint8_t> flash = stream_sectors();
  // .info begins at stream byte 0x8050 and ends at 0x20050, in the third sector.
  ASSERT_EQ(flash.size(), 3u * kSector);
  EXPECT_EQ(flash, expected_stream());
  EXPECT_EQ(flash[0x2004F], section_bytes(3)[0x17FFF]);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x20050, flash.end()),
            std::vector<uint8_t>(kSector - 0x50, 0));
}

TEST_F(CodeStream, AdvanceStagingHandsOutConsecutivePieces) {
  stagingBase = 0x1000;
  stagingOffset = 0;
  advance_staging(0x2000);
  EXPECT_EQ(sectorSource, 0x1000u);
  advance_staging(0x2000);
  EXPECT_EQ(sectorSource, 0x3000u);
  EXPECT_EQ(stagingOffset, 0x4000u);
}

}  // namespace
