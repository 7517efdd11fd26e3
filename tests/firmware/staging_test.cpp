#include "updater/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "board/address_map.h"
#include "firmware_fixture.h"
#include "flash/flash_geometry.h"
#include "image/section_table.h"
#include "image_builder.h"
#include "panel_decode.h"
#include "scripted_bus.h"
#include "updater/arena.h"
#include "updater/code_stream.h"

using namespace test;

namespace {

constexpr uint32_t kFpgaStart = 0x10000;

// The flash window answers reads from a byte array, in read-array mode.
struct Staging : ::testing::Test {
  ScriptedBus bus{0, 32u << 20};
  std::vector<uint8_t> flash = std::vector<uint8_t>(board::kFlashWindowSize, 0xFF);
  ImageBuilder image;

  void SetUp() override {
    serve_flash_reads(bus, flash);
    arena_init(board::kArenaBase, board::kArenaSize);
    currentGeometry = &flashDeviceTable[0];
    stagingBuffer = kStaging;
    stagingBase = kStaging;
    stagingOffset = 0x1234;
    std::memset(bus.ram.data() + kStaging, 0xEE, 0x10000);
  }

  void load(const std::vector<ImageSection>& sections) {
    for (const auto& s : sections) image.add(s);
    ASSERT_EQ(load_section_table(image.place(bus, kImage)), 1);
    bus.log.clear();
  }
  std::string console() const { return bus.serial_bytes(board::kConsoleData); }
  std::vector<uint8_t> staged(uint32_t size) const {
    return {bus.ram.begin() + kStaging, bus.ram.begin() + kStaging + size};
  }
  std::vector<BusAccess> flash_accesses() const {
    return bus.accesses_at(board::kFlashBase, board::kFlashBase + board::kFlashWindowSize - 1);
  }
  // Puts bytes into the fake flash at a flash offset.
  void flash_holds(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::memcpy(flash.data() + offset, bytes.data(), bytes.size());
  }
};

// An FPGA section: a legacy header whose checksum word is the given value, then data.
std::vector<uint8_t> fpga_bytes(uint32_t size, uint32_t checksum) {
  std::vector<uint8_t> b = pattern_bytes(size, 7);
  for (int i = 0; i < 4; ++i) b[24 + i] = static_cast<uint8_t>(checksum >> (24 - 8 * i));
  return b;
}

TEST_F(Staging, ChangedFpgaChecksumStagesTheSectionWithoutComparingBytes) {
  auto section = fpga_bytes(0x3000, 0xCAFEF00D);
  load({{.name = ".fpga", .bytes = section}});
  flash_holds(kFpgaStart, section);
  flash[kFpgaStart + 27] ^= 1;

  EXPECT_EQ(stage_fpga_image(), 1);
  // The flash is read in 16-bit words: the checksum word as two halves, low half first.
  EXPECT_EQ(flash_accesses(), (std::vector<BusAccess>{R16(0x50010018, 0xFECA), R16(0x5001001A, 0x0CF0)}));
  std::vector<uint8_t> want = section;
  want.resize(0x10000, 0xFF);
  EXPECT_EQ(staged(0x10000), want);
  EXPECT_EQ(stagingOffset, 0u);
}

TEST_F(Staging, FpgaMatchingFromByte64IsUnchangedWhateverTheOtherHeaderBytes) {
  auto section = fpga_bytes(0x3000, 0xCAFEF00D);
  load({{.name = ".fpga", .bytes = section}});
  flash_holds(kFpgaStart, section);
  flash[kFpgaStart + 32] ^= 0x55;  // the image name in the header
  flash[kFpgaStart + 0x3000] = 0;  // behind the section: not looked at

  EXPECT_EQ(stage_fpga_image(), 0);
  auto reads = flash_accesses();
  ASSERT_EQ(reads.size(), 2u + (0x3000 - 64) / 2);
  EXPECT_EQ(reads[2], R16(0x50010040, section[64] | section[65] << 8));
  EXPECT_EQ(reads.back().address, 0x50012FFEu);
  EXPECT_EQ(staged(0x10000), std::vector<uint8_t>(0x10000, 0xEE));
  EXPECT_EQ(stagingOffset, 0x1234u);
}

TEST_F(Staging, FpgaDifferingInItsLastByteIsStaged) {
  auto section = fpga_bytes(0x100, 1);
  load({{.name = ".fpga", .bytes = section}});
  flash_holds(kFpgaStart, section);
  flash[kFpgaStart + 0xFF] ^= 0x80;
  EXPECT_EQ(stage_fpga_image(), 1);
  EXPECT_EQ(staged(0x100), section);
  EXPECT_EQ(bus.ram[kStaging + 0x100], 0xFF);
}

// An odd-sized section ends in the low byte of a flash word: that byte is compared,
// the one behind it is read with it but not looked at. Every read is a whole word.
TEST_F(Staging, OddSizedFpgaIsComparedInWholeFlashWords) {
  struct Case {
    const char* what;
    uint32_t changed;  // section byte whose flash copy differs
    int result;
  };
  for (const Case& c : {Case{"byte behind the section", 0x101, 0}, Case{"last byte", 0x100, 1}}) {
    SCOPED_TRACE(c.what);
    image = {};
    section_table_reset_state();
    std::fill(flash.begin(), flash.end(), 0xFF);
    auto section = fpga_bytes(0x101, 5);
    load({{.name = ".fpga", .bytes = section}});
    flash_holds(kFpgaStart, section);
    flash[kFpgaStart + c.changed] ^= 0x21;
    EXPECT_EQ(stage_fpga_image(), c.result);
    auto reads = flash_accesses();
    EXPECT_EQ(reads.back(), R16(0x50010100, flash[kFpgaStart + 0x100] | flash[kFpgaStart + 0x101] << 8));
    for (const auto& a : reads) {
      EXPECT_EQ(a.width, 16u);
      EXPECT_EQ(a.address % 2, 0u);
    }
  }
}

TEST_F(Staging, FpgaOfExactlyOneSectorFillsIt) {
  auto section = fpga_bytes(0x10000, 2);
  load({{.name = ".fpga", .bytes = section}});
  EXPECT_EQ(stage_fpga_image(), 1);
  EXPECT_EQ(staged(0x10000), section);
}

TEST_F(Staging, FpgaAboveOneSectorIsRefusedBeforeAnyComparison) {
  auto section = fpga_bytes(0x10001, 3);
  load({{.name = ".fpga", .bytes = section}});
  flash_holds(kFpgaStart, std::vector<uint8_t>(section.begin(), section.begin() + 0x10000));
  EXPECT_EQ(run_until_stopped([] { stage_fpga_image(); }), "wait-forever");
  EXPECT_EQ(console(), "\r\r\nFPGA image too big !!\r\r\n");
  EXPECT_TRUE(flash_accesses().empty());
  EXPECT_EQ(staged(0x10000), std::vector<uint8_t>(0x10000, 0xEE));
}

TEST_F(Staging, NoBootSectionStagesNothing) {
  load({{.name = ".fpga", .bytes = fpga_bytes(0x100, 0)}});
  bootSize = 77;
  EXPECT_EQ(stage_boot_image(), 0);
  EXPECT_EQ(bootSize, 77);
  EXPECT_EQ(stagingBase, kStaging);
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(Staging, OddBootPayloadIsCountedEvenAndZeroFilledInTheStagingBuffer) {
  auto section = pattern_bytes(64 + 0x9193, 9);
  // Whatever follows the section in the image stays as it is.
  load({{.name = ".boot", .bytes = section, .after = std::vector<uint8_t>(0x100, 0x5A)}});
  EXPECT_EQ(stage_boot_image(), 1);
  EXPECT_EQ(bootSize, 0x9194);
  EXPECT_EQ(stagingBase, kStaging);
  EXPECT_EQ(stagingOffset, 0u);

  std::vector<uint8_t> block(section.begin() + 64, section.end());
  block.resize(0xE000, 0);
  EXPECT_EQ(staged(0xE000), block);
  const uint32_t behind = kImage + image.offsets[0] + static_cast<uint32_t>(section.size());
  EXPECT_EQ(std::vector<uint8_t>(bus.ram.begin() + behind, bus.ram.begin() + behind + 0x100),
            std::vector<uint8_t>(0x100, 0x5A));
  // The first differing byte ends the comparison: flash offset 0 already differs.
  EXPECT_EQ(flash_accesses(), (std::vector<BusAccess>{R16(0x50000000, 0xFFFF)}));
}

TEST_F(Staging, BootRegionHoldingTheBlockIsUnchanged) {
  auto section = pattern_bytes(64 + 0xDFFF, 3);
  load({{.name = ".boot", .bytes = section}});
  flash_holds(0, std::vector<uint8_t>(section.begin() + 64, section.end()));
  flash[0xDFFF] = 0;
  EXPECT_EQ(stage_boot_image(), 0);
  EXPECT_EQ(bootSize, 0xE000);
  EXPECT_EQ(flash_accesses().size(), 0x7000u);
  EXPECT_EQ(flash_accesses().back(), R16(0x5000DFFE, flash[0xDFFE]));
}

TEST_F(Staging, BootRegionWithErasedBytesBehindThePayloadCountsAsChanged) {
  auto section = pattern_bytes(64 + 0x1000, 3);
  load({{.name = ".boot", .bytes = section}});
  flash_holds(0, std::vector<uint8_t>(section.begin() + 64, section.end()));
  EXPECT_EQ(stage_boot_image(), 1);
  EXPECT_EQ(flash_accesses().back(), R16(0x50001000, 0xFFFF));
}

TEST_F(Staging, BootPayloadOfExactlyTheBlockNeedsNoFill) {
  auto section = pattern_bytes(64 + 0xE000, 4);
  load({{.name = ".boot", .bytes = section, .after = std::vector<uint8_t>(16, 0x5A)}});
  EXPECT_EQ(stage_boot_image(), 1);
  EXPECT_EQ(bootSize, 0xE000);
  EXPECT_EQ(staged(0xE000), std::vector<uint8_t>(section.begin() + 64, section.end()));
}

TEST_F(Staging, BootPayloadAboveTheBlockIsRefusedBeforeAnythingIsWritten) {
  load({{.name = ".boot", .bytes = pattern_bytes(64 + 0xE001, 4)}});
  EXPECT_EQ(run_until_stopped([] { stage_boot_image(); }), "wait-forever");
  EXPECT_EQ(bootSize, 0xE002);
  EXPECT_EQ(console(), "\r\r\nboot too big !!\r\r\n");
  EXPECT_TRUE(flash_accesses().empty());
  EXPECT_EQ(staged(0x10000), std::vector<uint8_t>(0x10000, 0xEE));
}

TEST_F(Staging, UnchangedBootRegionIsLeftAloneSilently) {
  auto section = pattern_bytes(64 + 0x20, 3);
  load({{.name = ".boot", .bytes = section}});
  flash_holds(0, std::vector<uint8_t>(section.begin() + 64, section.end()));
  std::memset(flash.data() + 0x20, 0, 0xE000 - 0x20);
  update_boot_region();
  EXPECT_EQ(console(), "");
  for (const auto& a : flash_accesses()) ASSERT_EQ(a.kind, BusAccess::kRead);
}

// The changed boot region: all seven sectors are erased before the first is
// written, and the first write takes the block's first bytes. The run is cut at
// its first word; the rest is the simulated board's to show.
TEST_F(Staging, ChangedBootRegionIsErasedWholeBeforeItIsWritten) {
  run_timer(bus, 10000);
  flash_set_command_addresses();
  auto section = pattern_bytes(64 + 0x9193, 5);
  load({{.name = ".boot", .bytes = section}});
  flash_holds(0x3000, {0x12, 0x34});  // sector 1 is not blank
  // Stops at the data write that follows the first program command.
  bus.onAccess = [armed = false](const BusAccess& a) mutable {
    if (armed) throw RunStopped{"program"};
    armed = a.kind == BusAccess::kWrite && a.address == 0x5000AAAA && a.value == 0x00A0;
  };
  EXPECT_EQ(run_until_stopped(update_boot_region), "program");
  EXPECT_EQ(bus.log.back(), W16(0x50000000, section[64] | section[65] << 8));

  std::string want = "\r\r\nERASING BOOT\r\r\n";
  for (int j = 0; j < 7; ++j) want += "ERASING SECTOR    " + std::to_string(j) + "\r\n";
  want += "WRITING BOOT bootSize 9194\r\nWRITING SECTOR    0 (0, 2000)\r\n";
  EXPECT_EQ(console(), want);
  // Only sector 1 needed an erase command; sector 7 is never touched.
  int eraseCommands = 0;
  for (const auto& a : flash_accesses()) {
    if (a.kind == BusAccess::kWrite && a.value == 0x0030) {
      ++eraseCommands;
      EXPECT_EQ(a.address, 0x50002000u);
    }
    EXPECT_FALSE(a.address >= 0x5000E000 && a.address < 0x50010000);
  }
  EXPECT_EQ(eraseCommands, 1);
  EXPECT_EQ(sectorSource, kStaging);
  EXPECT_EQ(stagingOffset, 0x2000u);
}

}  // namespace
