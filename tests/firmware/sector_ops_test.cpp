/*
 * Runs the erase, write and verify operations and the error report against a simulated flash
 * device and a front panel on the scripted bus. SectorBoard answers flash reads from a map of
 * programmed words and fills that map by watching for program commands in the bus log. Failures in
 * erasing and writing end in the fatal alert loop, which the board turns into a stopped run, while
 * a verify mismatch simply returns 0. Console text, display text, lights bytes and flash traffic
 * are each read back from the same log.
 */
#include "flash/sector_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "board/address_map.h"
#include "flash/flash_geometry.h"
#include "panel/display.h"
#include "scripted_bus.h"

using namespace test;

namespace {

constexpr uint32_t kFlash = 0x50000000;
constexpr uint32_t kFlashEnd = 0x503FFFFF;
constexpr uint32_t kPanelControl = 0x60000008;
constexpr uint32_t kPanelData = 0x60000052;
constexpr uint32_t kConsoleData = 0x90300010;
constexpr uint32_t kSource = 0x00100000;

// A started front panel and an identified flash that takes programmed words as a
// device would (erased words read 0xFFFF). Lowering the panel's alert line means
// the fatal alert loop has begun, which ends the run.
struct SectorBoard : ScriptedBus {
  // Holds only words that were programmed or preset by a test; an address without an entry reads
  // as erased. Its size therefore counts the words programmed on a fresh board, even those
  // programmed as 0xFFFF.
  std::map<uint32_t, uint16_t> flash;
  std::set<uint32_t> stuck;  // words that read back with bit 0 flipped
  uint32_t timer = 0;

  SectorBoard() {
    fallback = [this](unsigned, uint32_t address) -> uint32_t {
      if (address == board::kConsoleStatus || address == board::kMirrorStatus) return board::kSerialReady;
      if (address == board::kTimerCount) return timer -= 1000000;  // every wait ends at its next reading
      if (address >= kFlash && address <= kFlashEnd) {
        auto it = flash.find(address);
        uint16_t word = it == flash.end() ? 0xFFFF : it->second;
        return stuck.count(address) ? word ^ 1u : word;
      }
      return 0;
    };
    lcd_init();
    log.clear();
    // The geometry is chosen straight from the table, so no identification traffic is needed on
    // the bus.
    currentGeometry = &flashDeviceTable[0];
    flash_set_command_addresses();
    onAccess = [this](const BusAccess& a) {
      if (a.kind != BusAccess::kWrite) return;
      // The hook is set after the panel has been started, so it sees only what the operation under
      // test writes. Bit 0x0200 low is the alert line going on.
      if (a.address == kPanelControl && !(a.value & 0x0200)) throw RunStopped{"alert"};
      // The current access is already the last in the log, so the one before it sits at size minus
      // 2. A flash write counts as data only directly after the program command 0xA0; other
      // command writes leave the map alone.
      if (a.address >= kFlash && a.address <= kFlashEnd && log.size() >= 2 &&
          log[log.size() - 2] == W16(0x5000AAAA, 0xA0)) {
        flash[a.address] = static_cast<uint16_t>(a.value);
      }
    };
  }

  void fill_source(uint32_t bytes) {
    // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so byte 0
    // is 0 and byte 256 is 1. A copy from the wrong block then shows.
    for (uint32_t i = 0; i < bytes; ++i) ram[kSource - ramBase + i] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  uint16_t source_word(uint32_t k) const {
    const uint32_t at = kSource - ramBase + 2 * k;
    return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
  }

  // The bytes that went to one panel unit; a transfer's unit shows in the first
  // control step after its data byte.
  std::string panel_bytes(int unit) const {
    std::string out;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind != BusAccess::kWrite || log[i].address != kPanelData) continue;
      // The search ends at the first control write, which is the unit cycle's first step: 0x1700
      // masks to 0x1500, unit 3, and 0x1B00 to 0x1900, unit 0. The mask leaves out the alert line.
      for (size_t j = i + 1; j < log.size(); ++j) {
        if (log[j].kind != BusAccess::kWrite || log[j].address != kPanelControl) continue;
        uint32_t step = log[j].value & 0x1D80;
        int u = step == 0x1900 ? 0 : step == 0x0500 ? 2 : step == 0x1500 ? 3 : -1;
        if (u == unit) out.push_back(static_cast<char>(log[i].value));
        break;
      }
    }
    return out;
  }
  std::string display() const { return panel_bytes(3); }
  std::string console() const { return serial_bytes(kConsoleData); }
  std::vector<BusAccess> flash_writes() const {
    std::vector<BusAccess> out;
    for (const auto& a : accesses_at(kFlash, kFlashEnd))
      if (a.kind == BusAccess::kWrite) out.push_back(a);
    return out;
  }
};

std::string error_text(uint32_t code) {
  char text[32];
  // Twelve characters of text and a number padded to four make 16.
  std::snprintf(text, sizeof text, "FOUND ERROR %4u", code);
  return text;
}

TEST(EraseSector, BlankSectorGetsProgressOutputOnly) {
  struct Case {
    int32_t index;
    const char* console;
    const char* display;
  };
  for (const Case& c : {Case{0, "ERASING SECTOR    0\r\n", "ERASING SECT.  0"},
                        Case{9, "ERASING SECTOR    9\r\n", "ERASING SECT.  9"},
                        Case{70, "ERASING SECTOR   70\r\n", "ERASING SECT. 70"}}) {
    // A new board per case starts with an empty flash map, so the whole sector reads 0xFFFF. The
    // operation then succeeds without sending the device a single command.
    SectorBoard bus;
    EXPECT_EQ(erase_sector(c.index), 1) << c.index;
    EXPECT_EQ(bus.console(), c.console);
    EXPECT_EQ(bus.display(), c.display);
    EXPECT_EQ(bus.panel_bytes(0), "\xD0");  // the lights of step 0 toggled on
    EXPECT_TRUE(bus.flash_writes().empty()) << c.index;
    EXPECT_EQ(flashStatus, 0);
  }
}

TEST(EraseSector, SectorOutsideTheMapIsReported) {
  SectorBoard bus;
  // 70 is the last sector of the map, so 71 is the first index refused. The progress text has
  // already gone out by then, but the flash is not touched, and the run stops at the alert line
  // before a lights byte is sent.
  EXPECT_EQ(run_until_stopped([] { erase_sector(71); }), "alert");
  EXPECT_EQ(bus.console(), "ERASING SECTOR   71\r\n" + error_text(26));
  EXPECT_EQ(bus.display(), "ERASING SECT. 71");
  EXPECT_TRUE(bus.accesses_at(kFlash, kFlashEnd).empty());
  EXPECT_EQ(bus.panel_bytes(0), "");
}

TEST(WriteSector, ProgramsEveryWordInSourceOrder) {
  SectorBoard bus;
  bus.fill_source(0x2000);
  // Programming this word changes nothing in an erased device, so its read-back could not reveal a
  // skip. The count does: sector 1 spans 0x2000 to 0x4000, which is 0x1000 words, and a skipped
  // one would leave 0xFFF map entries.
  bus.ram[kSource] = 0xFF;  // an all-ones word is programmed like any other
  bus.ram[kSource + 1] = 0xFF;
  bus.ram[kSource + 2] = 0x34;
  bus.ram[kSource + 3] = 0x12;
  EXPECT_EQ(write_sector(1, kSource), 1);
  EXPECT_EQ(bus.console(), "WRITING SECTOR    1 (2000, 4000)\r\n");
  EXPECT_EQ(bus.display(), "WRITING SECT.  1");
  EXPECT_EQ(bus.panel_bytes(0), "\xD0");

  ASSERT_EQ(bus.flash.size(), 0x1000u);
  for (uint32_t k = 0; k < 0x1000; ++k)
    ASSERT_EQ(bus.flash[kFlash + 0x2000 + 2 * k], bus.source_word(k)) << k;
  EXPECT_EQ(bus.flash[kFlash + 0x2000], 0xFFFF);
  EXPECT_EQ(bus.flash[kFlash + 0x2002], 0x1234);  // the first source byte is the low byte
}

TEST(WriteSector, StopsAfterTheFailingWord) {
  SectorBoard bus;
  bus.fill_source(0x2000);
  // The third word reads back with bit 0 flipped, so its programming fails with code 19. The map
  // then holds 0x2000, 0x2002 and 0x2004 and nothing beyond, and the lights have not been toggled.
  bus.stuck.insert(kFlash + 0x2004);
  EXPECT_EQ(run_until_stopped([] { write_sector(1, kSource); }), "alert");
  EXPECT_EQ(bus.console(), "WRITING SECTOR    1 (2000, 4000)\r\n" + error_text(19));
  EXPECT_EQ(bus.flash.size(), 3u);
  EXPECT_EQ(bus.flash.rbegin()->first, kFlash + 0x2004);
  EXPECT_EQ(bus.flash_writes().back(), W16(kFlash, 0xF0));  // the device is back in read mode
  EXPECT_EQ(bus.panel_bytes(0), "");
}

TEST(VerifySector, MismatchOnTheThirdWord) {
  SectorBoard bus;
  bus.fill_source(0x10000);
  for (uint32_t k = 0; k < 0x8000; ++k) bus.flash[kFlash + 0x20000 + 2 * k] = bus.source_word(k);
  // Source bytes 4 and 5 are 0x1C and 0x23, so the message asks for 0x231c. Verification stops at
  // this word after three reads and leaves the display and the driver's status as they were.
  bus.flash[kFlash + 0x20004] = 0x0BAD;

  EXPECT_EQ(verify_sector(9, kSource), 0);
  char message[128];
  std::snprintf(message, sizeof message, "sector 0009 write error: *0x50020004=0x0bad must be 0x%04x",
                bus.source_word(2));
  EXPECT_EQ(bus.console(), message);
  EXPECT_EQ(bus.accesses_at(kFlash, kFlashEnd).size(), 3u);
  EXPECT_EQ(bus.display(), "");
  EXPECT_EQ(flashStatus, 0);
}

TEST(VerifySector, MatchingSectorIsSilent) {
  SectorBoard bus;
  bus.fill_source(0x2000);
  // Sector 7 starts at 0xE000 and has 0x1000 words, so its last word lies at 0xFFFE.
  for (uint32_t k = 0; k < 0x1000; ++k) bus.flash[kFlash + 0xE000 + 2 * k] = bus.source_word(k);
  flashStatus = 7;  // verifying neither looks at nor changes the driver's status
  EXPECT_EQ(verify_sector(7, kSource), 1);
  EXPECT_EQ(flashStatus, 7);
  auto reads = bus.accesses_at(kFlash, kFlashEnd);
  EXPECT_EQ(reads.size(), 0x1000u);
  EXPECT_EQ(bus.log.size(), reads.size());  // no console, display or light traffic
  EXPECT_EQ(reads.back(), R16(kFlash + 0xFFFE, bus.source_word(0xFFF)));
}

TEST(ReportFlashError, NonFailureCodesReturnQuietly) {
  // Zero, negative codes and positive codes outside the failure list are all passed over: nothing
  // reaches the bus and the status keeps its value.
  for (FlashStatus code : {0, 5, 6, 9, 27, 1000, -1, -26}) {
    SectorBoard bus;
    flashStatus = code;
    EXPECT_EQ(run_until_stopped(report_flash_error), "returned") << code;
    EXPECT_TRUE(bus.log.empty()) << code;
    EXPECT_EQ(flashStatus, code);
  }
}

TEST(ReportFlashError, FailureCodesEndInTheAlertLoop) {
  for (FlashStatus code : {1, 2, 3, 4, 10, 12, 19, 20, 21, 22, 23, 24, 25, 26}) {
    SectorBoard bus;
    flashStatus = code;
    // The code is printed before the alert line drops, so the full text is in the log when the run
    // stops.
    EXPECT_EQ(run_until_stopped(report_flash_error), "alert") << code;
    EXPECT_EQ(bus.console(), error_text(code));
  }
}

TEST(ShowErrorCode, SixteenCharactersThenTheAlertLoop) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // The number is padded to four places, so a four-digit code such as 1000 fills the field and
  // leaves one space after the text. Code 0 is shown like any other here, although
  // report_flash_error returns quietly on it.
  for (const Case& c :
       {Case{4, "FOUND ERROR    4"}, Case{19, "FOUND ERROR   19"}, Case{26, "FOUND ERROR   26"},
        Case{105, "FOUND ERROR  105"}, Case{1000, "FOUND ERROR 1000"}, Case{0, "FOUND ERROR    0"},
        Case{9009, "FOUND ERROR 9009"}}) {
    SectorBoard bus;
    EXPECT_EQ(run_until_stopped([&] { show_error_code(c.code); }), "alert") << c.code;
    EXPECT_EQ(bus.console(), c.text);
    EXPECT_EQ(bus.display(), "");  // the display keeps its last text
  }
}

}  // namespace
