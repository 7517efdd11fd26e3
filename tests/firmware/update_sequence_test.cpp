#include "updater/update_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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

bool is_command(const BusAccess& a, uint32_t value) {
  return a.kind == BusAccess::kWrite && (a.address & 0xF0000000) == board::kFlashBase && a.value == value;
}

// A board whose flash identifies as the 4 MiB device and reads as erased; it cannot
// be programmed, so a test stops the run before the first word would be.
struct UpdateSequence : ::testing::Test {
  std::unique_ptr<ScriptedBus> bus;
  std::vector<uint8_t> flash = std::vector<uint8_t>(board::kFlashWindowSize, 0xFF);
  ImageBuilder image;
  std::string stopped;

  void SetUp() override { fresh(0x005F); }

  // A new board (and firmware state) whose flash answers deviceWord when identified.
  void fresh(uint32_t deviceWord) {
    bus.reset();
    bus = std::make_unique<ScriptedBus>(0, 32u << 20);
    image = {};
    run_timer(*bus, 10000);
    serve_flash_reads(*bus, flash);
    bus->script(0x50000002, {deviceWord});
    arena_init(board::kArenaBase, board::kArenaSize);
  }

  // The four code sections with the given header sizes, plus .fpga and,
  // optionally, .boot. A section that fits the flash has all its bytes in the
  // image; a larger one, which the size test refuses, only a few.
  void load(std::vector<uint32_t> sizes, int64_t fpgaSize = 0x100, int64_t bootSize = -1) {
    const char* names[] = {".uboot", ".linux", ".rom", ".info"};
    for (int k = 0; k < 4; ++k)
      if (sizes[k] != 0xDEAD)
        image.add({.name = names[k],
                   .bytes = pattern_bytes(sizes[k] <= board::kFlashWindowSize ? sizes[k] : 0x400,
                                          static_cast<uint8_t>(k)),
                   .sizeField = sizes[k]});
    if (fpgaSize >= 0)
      image.add({.name = ".fpga", .bytes = pattern_bytes(static_cast<uint32_t>(fpgaSize), 9)});
    if (bootSize >= 0)
      image.add({.name = ".boot", .bytes = pattern_bytes(static_cast<uint32_t>(bootSize), 5)});
    ASSERT_EQ(load_section_table(image.place(*bus, kImage)), 1);
    bus->log.clear();
  }

  // Runs the update until it stops: the alert loop is cut by the access limit,
  // a test's stop point by its hook. The erase pass alone reads 2 million words.
  void run(uint64_t limit = 200000) {
    bus->accessLimit = limit;
    stopped = run_until_stopped(run_update);
  }
  // Stops the run at the read of the FPGA sector's checksum word: the FPGA
  // comparison, the first step after every check has passed.
  void stop_at_staging() {
    bus->onAccess = [](const BusAccess& a) {
      if (a.kind == BusAccess::kRead && a.address == 0x50010018) throw RunStopped{"staging"};
    };
  }
  // Stops the run at the data write of the first word programmed.
  void stop_at_first_word() {
    bus->onAccess = [armed = false](const BusAccess& a) mutable {
      if (armed) throw RunStopped{"first word"};
      armed = is_command(a, 0x00A0);
    };
  }

  std::string console() const { return bus->serial_bytes(board::kConsoleData); }
  bool erased_or_programmed() const {
    for (const auto& a : bus->log)
      if (is_command(a, 0x0080) || is_command(a, 0x00A0)) return true;
    return false;
  }
  bool flash_read_after_identification() const {
    for (const auto& a : bus->log)
      if (a.kind == BusAccess::kRead && (a.address & 0xF0000000) == board::kFlashBase &&
          a.address != 0x50000000 && a.address != 0x50000002)
        return true;
    return false;
  }
  // Light patterns sent before the first access to address: the set-up's advance,
  // and a toggle when the FPGA sector is to be rewritten.
  size_t lights_before(uint32_t address) const {
    auto it = std::find_if(bus->log.begin(), bus->log.end(),
                           [address](const BusAccess& a) { return a.address == address; });
    return unit_bytes({bus->log.begin(), it}, 0).size();
  }
  bool shows(const std::string& text) const {
    return display_history(bus->log).find(text) != std::string::npos;
  }
  // The image refused after the size line, before the flash is read past its identification.
  void expect_refused_as_bad_image() const {
    EXPECT_EQ(stopped, "limit");
    const std::string out = console();
    EXPECT_TRUE(out.ends_with("Kb\r\r\nBad Image !!\r\r\n")) << out;
    EXPECT_TRUE(shows("  INVALID CODE  "));
    EXPECT_FALSE(flash_read_after_identification());
  }
};

TEST_F(UpdateSequence, UnknownDeviceIsReportedAsCode4) {
  fresh(0x0000);
  load({0x10, 0x10, 0x10, 0x10});
  run();
  EXPECT_EQ(stopped, "limit");
  EXPECT_EQ(console(), "FOUND ERROR    4");
  EXPECT_EQ(flashStatus, 4);
  EXPECT_EQ(display_history(bus->log), "WRITING CODE    ");
  EXPECT_FALSE(erased_or_programmed());
}

TEST_F(UpdateSequence, MeasureListsTheCodeSectionsWithTheirFlashOffsets) {
  load({0xF000, 0x12345, 0x30000, 0x10});
  EXPECT_EQ(measure_code_image(), 0x71390u);
  EXPECT_EQ(console(), kTitle +
                           "         .uboot  0x00000000  0x00020030  0x0000f000\r\n\r"
                           "         .linux  0x00000000  0x0002f030  0x00012345\r\n\r"
                           "           .rom  0x00000000  0x00041380  0x00030000\r\n\r"
                           "          .info  0x00000000  0x00071380  0x00000010\r\n\r");
  EXPECT_EQ(find_section(".linux")->size, 0x12345u);
}

TEST_F(UpdateSequence, MeasureSumsDamagedSizesWithoutWrapping) {
  load({0x10, 0xFFFFFFF8, 0xFFFFFFFF, 0x10});
  EXPECT_EQ(measure_code_image(), 0x20030u + 0x10 + 0x100000000u + 0x100000000u + 0x10);
}

TEST_F(UpdateSequence, MissingRomStopsAfterTheLinesBeforeIt) {
  load({0x10, 0x20, 0xDEAD, 0x10});
  run();
  EXPECT_EQ(stopped, "limit");
  EXPECT_EQ(console(), kTitle +
                           "         .uboot  0x00000000  0x00020030  0x00000010\r\n\r"
                           "         .linux  0x00000000  0x00020040  0x00000020\r\n\r"
                           "Bad Image !!\r\r\n");
  EXPECT_EQ(display_history(bus->log), "WRITING CODE      INVALID CODE  ");
  EXPECT_FALSE(flash_read_after_identification());
}

TEST_F(UpdateSequence, ImageSizeCheckUsesTheWholeSum) {
  struct Case {
    uint32_t romSize;
    const char* sizeLine;
    bool accepted;
  };
  for (const Case& c : {Case{0x3DFFA0, "Image sz = 4194304  flash sz = 4096 Kb\r\r\n", true},
                        Case{0x3DFFA1, "Image sz = 4194320  flash sz = 4096 Kb\r\r\n", false},
                        Case{0x3DFFB0, "Image sz = 4194320  flash sz = 4096 Kb\r\r\n", false},
                        Case{0xFFFFFFF1, "Image sz = 131168  flash sz = 4096 Kb\r\r\n", false}}) {
    SCOPED_TRACE(c.romSize);
    fresh(0x005F);
    load({0x10, 0x10, c.romSize, 0x10});
    stop_at_staging();
    run();
    std::string out = console();
    EXPECT_NE(out.find(c.sizeLine), std::string::npos) << out;
    if (c.accepted) {
      EXPECT_EQ(stopped, "staging");
      EXPECT_EQ(out.find("incompatible"), std::string::npos);
    } else {
      EXPECT_EQ(stopped, "limit");
      EXPECT_NE(out.find(std::string(c.sizeLine) + "Image and flash size are incompatible !!\r\r\n"),
                std::string::npos);
      EXPECT_TRUE(shows("  IMAGE SIZE KO "));
      EXPECT_FALSE(flash_read_after_identification());
    }
  }
}

TEST_F(UpdateSequence, UnhandledPayloadsAreRefusedBeforeTheFlashIsTouched) {
  struct Case {
    const char* what;
    int64_t fpgaSize, bootSize;
    bool accepted;
  };
  for (const Case& c : {Case{"no .fpga", -1, -1, false}, Case{"short .fpga", 63, -1, false},
                        Case{"short .boot", 0x100, 63, false}, Case{"headers only", 64, 64, true},
                        Case{"no .boot", 64, -1, true}}) {
    SCOPED_TRACE(c.what);
    fresh(0x005F);
    load({0x10, 0x10, 0x10, 0x10}, c.fpgaSize, c.bootSize);
    stop_at_staging();
    run();
    if (c.accepted) {
      EXPECT_EQ(stopped, "staging");
      continue;
    }
    expect_refused_as_bad_image();
  }
}

// A section header that sends the update to bytes outside the image: the size
// or the file offset of one section is changed in the loaded image.
TEST_F(UpdateSequence, SectionsOutsideTheImageAreRefusedBeforeTheFlashIsTouched) {
  struct Case {
    const char* what;
    int section;  // index in load order: .uboot, .linux, .rom, .info, .fpga, .boot
    uint32_t field;
    int64_t value;  // -1: exactly up to the end of the section header table
    bool accepted;
  };
  constexpr uint32_t kFileOffset = 16, kSize = 20;
  for (const Case& c : {
           Case{".rom size past the file", 2, kSize, 0x300000, false},
           Case{".info size past the file", 3, kSize, 0x8000, false},
           Case{".fpga size past the file", 4, kSize, 0x10000, false},
           Case{".boot up to the table's end", 5, kSize, -1, true},
           Case{".boot one byte past the table", 5, kSize, -2, false},
           Case{".uboot offset outside the RAM", 0, kFileOffset, 0x7FFFFFF0, false},
           Case{".linux offset before the image", 1, kFileOffset, 0xFFFFFF00, false},
           Case{".boot size near 2^32", 5, kSize, 0xFFFFFFF0, false},
       }) {
    SCOPED_TRACE(c.what);
    fresh(0x005F);
    load({0x6000, 0x100, 0x6000, 0x10}, 0x100, 0x100);
    uint8_t* file = bus->ram.data() + kImage;
    uint32_t table = file[32] | file[33] << 8 | file[34] << 16 | static_cast<uint32_t>(file[35]) << 24;
    uint32_t tableEnd = table + 40 * (file[48] | file[49] << 8);
    uint32_t value = static_cast<uint32_t>(c.value);
    if (c.value < 0) value = tableEnd - image.offsets[c.section] + static_cast<uint32_t>(-c.value - 1);
    // Section headers follow the empty header 0 in load order.
    uint8_t* field = file + table + 40 * (c.section + 1) + c.field;
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(value >> (8 * i));
    ASSERT_EQ(load_section_table(kImage), 1);
    bus->log.clear();
    stop_at_staging();
    run();
    if (c.accepted) {
      EXPECT_EQ(stopped, "staging");
      continue;
    }
    expect_refused_as_bad_image();
  }
}

TEST_F(UpdateSequence, OversizedFpgaWaitsWithoutErasing) {
  load({0x10, 0x10, 0x10, 0x10}, 0x10001);
  run();
  EXPECT_EQ(stopped, "wait-forever");
  const std::string out = console();
  EXPECT_TRUE(out.ends_with("Kb\r\r\n\r\r\nFPGA image too big !!\r\r\n")) << out;
  EXPECT_FALSE(erased_or_programmed());
  EXPECT_FALSE(flash_read_after_identification());
}

TEST_F(UpdateSequence, ChangedFpgaSectorIsErasedThenWrittenFromItsFirstByte) {
  load({0x10, 0x10, 0x10, 0x10}, 0x2000);
  stop_at_first_word();
  run();
  EXPECT_EQ(stopped, "first word");
  const std::string out = console();
  EXPECT_NE(
      out.find(
          "Kb\r\r\nERASING FPGA SECTORs\r\r\nERASING SECTOR    8\r\nWRITING SECTOR    8 (10000, 20000)\r\n"),
      std::string::npos)
      << out;
  const uint8_t* section = bus->ram.data() + kImage + image.offsets[4];
  EXPECT_EQ(bus->log.back(), W16(0x50010000, section[0] | section[1] << 8));
  EXPECT_TRUE(shows("WRITING FPGA SEC"));
  // Advance at set-up, then the toggle before sector 8's blank check.
  EXPECT_EQ(lights_before(0x50010000), 2u);
}

// With .fpga already in its sector: no FPGA step, the erase pass from the top
// down to sector 9, then the code phase, starting with the directory.
TEST_F(UpdateSequence, UnchangedFpgaGoesStraightToTheErasePassAndTheCodePhase) {
  load({0xF000, 0x12345, 0x30000, 0x10}, 0x2000);
  const uint8_t* section = bus->ram.data() + kImage + image.offsets[4];
  std::memcpy(flash.data() + 0x10000, section, 0x2000);
  stop_at_first_word();
  run(3000000);
  EXPECT_EQ(stopped, "first word");

  std::string want = "Image sz = 463760  flash sz = 4096 Kb\r\r\n\r\r\nERASING FLASH\r\r\n";
  for (int s = 70; s >= 9; --s) {
    char line[32];
    std::snprintf(line, sizeof line, "ERASING SECTOR %4d\r\n", s);
    want += line;
  }
  want += "WRITING CODE\r\r\nWRITING SECTOR    9 (20000, 30000)\r\n";
  const std::string out = console();
  EXPECT_TRUE(out.ends_with(want)) << out;
  EXPECT_EQ(out.find("FPGA"), std::string::npos);
  // The directory's first word: .uboot's load address, low half.
  EXPECT_EQ(bus->log.back(), W16(0x50020000, 0));
  EXPECT_EQ(codeDirectory.entries[1].size, 0x12350u);
  EXPECT_EQ(sectorSource, stagingBuffer);
  EXPECT_EQ(stagingBuffer, arenaNext - 0x10000);
  // Advance at set-up and for the erase pass, no toggle in between: the first
  // sector 70 read is its blank check.
  EXPECT_EQ(lights_before(0x503F0000), 2u);
}

}  // namespace
