// The road of one run, end to end: the updater built for the host, on the
// simulated board, with the update image as built.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace simtest {
namespace {

using sim::Outcome;

// Both runs are made once for the suite and shared; the tests only read the results, so their
// order does not matter. The second run starts on the flash the first one left, so it meets
// sectors that already hold the image.
class RoadOfOneRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new BuiltImage(build(test_support::road_image()));
    first_ = new sim::RunResult(sim::run_host(options_for(*image_)));
    sim::RunOptions again = options_for(*image_);
    again.flash = first_->flash;
    second_ = new sim::RunResult(sim::run_host(again));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete first_;
    delete second_;
  }
  static BuiltImage* image_;
  static sim::RunResult* first_;
  static sim::RunResult* second_;
};

// These start out null, so the deletes in TearDownTestSuite do nothing for a result that was never
// made.
BuiltImage* RoadOfOneRun::image_;
sim::RunResult* RoadOfOneRun::first_;
sim::RunResult* RoadOfOneRun::second_;

// Gives one console line per sector from first to last, both included, counting down when first is
// the larger: 70 and 9 give 62 lines.
std::string sector_lines(const char* verb, int first, int last, bool withRange) {
  std::string text;
  int step = first <= last ? 1 : -1;
  for (int s = first;; s += step) {
    // Sectors 0 to 7 are 8 KiB each and the later ones 64 KiB: sector 7 starts at 0xE000, sector 8
    // at 0x10000 and sector 45 at 38 * 0x10000 = 0x260000. The end is the first address past the
    // sector.
    uint32_t start = s < 8 ? s * 0x2000u : (s - 7) * 0x10000u;
    uint32_t end = s < 7 ? start + 0x2000 : s == 7 ? 0x10000 : start + 0x10000;
    text += withRange ? text_format("%s SECTOR %4d (%x, %x)\n", verb, s, start, end)
                      : text_format("%s SECTOR %4d\n", verb, s);
    // Tested after the line is added, so last gets its line in either direction, and first == last
    // gives exactly one.
    if (s == last) break;
  }
  return text;
}

TEST_F(RoadOfOneRun, ConsoleCarriesEveryLineInOrder) {
  std::string expected = section_table(*image_, 0x01000000);
  expected += "        SECTION  LMA         OFFSET      SIZE\n";
  expected += "         .uboot  0x00000000  0x00020030  0x0000e630\n\r";
  // An entry starts where the one before it ends, rounded up to 16: 0x2E660 + 0xE83A8 = 0x116A08
  // puts .rom at 0x116A10.
  expected += "         .linux  0x00000000  0x0002e660  0x000e83a8\n\r";
  expected += "           .rom  0x00000000  0x00116a10  0x00155040\n\r";
  expected += "          .info  0x00000000  0x0026ba50  0x00000010\n\r";
  // 2538080 is 0x26BA60, the end of .info (0x26BA50 + 0x10). That lies in the sector starting at
  // 0x260000, so the code phase below writes up to sector 45.
  expected += "Image sz = 2538080  flash sz = 4096 Kb\r\n";
  expected +=
      "ERASING FPGA SECTORs\r\n" + sector_lines("ERASING", 8, 8, false) + sector_lines("WRITING", 8, 8, true);
  expected += "\r\nERASING FLASH\r\n" + sector_lines("ERASING", 70, 9, false);
  expected += "WRITING CODE\r\n" + sector_lines("WRITING", 9, 45, true);
  expected += "\r\nERASING BOOT\r\n" + sector_lines("ERASING", 0, 6, false);
  expected += "WRITING BOOT bootSize 9194\n" + sector_lines("WRITING", 0, 6, true);
  expected += "CODE OK\r\n\n\rCODE OK\n\r";
  EXPECT_EQ(first_->console, on_wire(expected));
  EXPECT_EQ(first_->mirror, "");
  EXPECT_EQ(first_->outcome, Outcome::kReturned);
  EXPECT_EQ(first_->returnValue, 0);
}

TEST_F(RoadOfOneRun, DisplayShowsEachStepAndEndsOnCodeOk) {
  // Every text is padded to 16 columns, and a sector number takes the last three.
  std::vector<std::string> expected = {"WRITING CODE    ", "ERASING SECT.  8", "WRITING FPGA SEC",
                                       "WRITING SECT.  8", "ERASING FLASH   "};
  for (int s = 70; s >= 9; --s) expected.push_back(text_format("ERASING SECT.%3d", s));
  expected.push_back("WRITING CODE    ");
  for (int s = 9; s <= 45; ++s) expected.push_back(text_format("WRITING SECT.%3d", s));
  // The boot erases follow the last code write directly: the display gets no heading for them,
  // while the console prints ERASING BOOT.
  for (int s = 0; s <= 6; ++s) expected.push_back(text_format("ERASING SECT.%3d", s));
  expected.push_back("WRITING BOOT    ");
  for (int s = 0; s <= 6; ++s) expected.push_back(text_format("WRITING SECT.%3d", s));
  expected.push_back("CODE OK         ");
  std::vector<std::string> shown;
  for (const sim::DisplaySnapshot& s : first_->displayHistory) shown.push_back(s.text);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(first_->displayText, "CODE OK         ");
  EXPECT_TRUE(first_->displayOn);
  for (size_t i = 1; i < first_->displayHistory.size(); ++i) {
    // Strictly later: two snapshots with the same time would fail.
    EXPECT_LT(first_->displayHistory[i - 1].timeNs, first_->displayHistory[i].timeNs);
  }
}

// The light steps of the run, worked out from the light table: reset, advance at
// the set-up, a toggle before the FPGA step and one after each sector operation,
// an advance before the erase pass and before and after the boot step.
TEST_F(RoadOfOneRun, LightsFollowTheProgressSteps) {
  static const uint8_t table[20] = {0xD0, 0x04, 0x08, 0x20, 0xFC, 0xFC, 0x20, 0x08, 0x04, 0xD0,
                                    0xFC, 0xFC, 0x20, 0x08, 0x04, 0xD0, 0xFC, 0xF0, 0x0C, 0x00};
  int step = 0;
  uint8_t pattern = 0;
  std::vector<uint8_t> expected = {0x00};
  // Lights the bits of the step being left and clears those of the step being entered; the first
  // call gives (0x00 | 0xD0) & ~0x04 = 0xD0. The pattern is recorded even when it does not change,
  // as in the second call (0xD4 to 0xD4), so the history must hold that latch too.
  auto advance = [&] {
    int old = step++;
    if (step == 10) step = 6;
    pattern = static_cast<uint8_t>((pattern | table[old]) & ~table[step]);
    expected.push_back(pattern);
  };
  // Flips the bits of the current step, so an even count ends on the pattern it began with.
  auto toggle = [&](int times) {
    for (int i = 0; i < times; ++i) {
      pattern ^= table[step];
      expected.push_back(pattern);
    }
  };
  advance();
  toggle(1 + 2);  // before the FPGA step; its erase and write
  advance();
  // Sectors 70 down to 9 make 62 erases and 9 to 45 make 37 writes. The sum of 99 is odd, which
  // turns 0xD4 into 0xDC.
  toggle(62 + 37);  // erase pass, code phase
  advance();
  toggle(7 + 7);  // boot region
  // Entering step 4 clears 0xFC, which covers all the bits still lit, so the run ends on 0x00.
  advance();
  std::vector<uint8_t> latched;
  for (const sim::LightsChange& c : first_->lightsHistory) latched.push_back(c.pattern);
  EXPECT_EQ(latched, expected);
  EXPECT_EQ(first_->lights, expected.back());
  EXPECT_FALSE(first_->alertLow);
}

TEST_F(RoadOfOneRun, SectorsAreErasedAndWrittenInOrder) {
  // The flash starts erased: every erase finds its sector blank and sends no command.
  EXPECT_TRUE(first_->erasedSectors.empty());
  // The comparison covers order and repeats: the FPGA sector, then the code, then the boot region,
  // each sector once and sector 7 not at all.
  std::vector<int> written = {8};
  for (int s = 9; s <= 45; ++s) written.push_back(s);
  for (int s = 0; s <= 6; ++s) written.push_back(s);
  EXPECT_EQ(first_->writtenSectors, written);
}

TEST_F(RoadOfOneRun, FlashHoldsEachRegion) {
  const std::vector<uint8_t>& flash = first_->flash;
  ASSERT_EQ(flash.size(), kFlashSize);
  EXPECT_EQ(region(flash, 0, 0xE000), expected_boot_block(*image_));
  EXPECT_EQ(region(flash, 0xE000, 0x10000), std::vector<uint8_t>(0x2000, 0xFF)) << "sector 7";
  EXPECT_EQ(region(flash, 0x10000, 0x20000), expected_fpga_sector(*image_));
  std::vector<uint8_t> code = expected_code_region(*image_);
  ASSERT_EQ(code.size(), 0x270000u - kCodeStart) << "the stream ends in sector 45";
  EXPECT_EQ(region(flash, kCodeStart, 0x270000), code);
  EXPECT_EQ(region(flash, 0x270000, kFlashSize), std::vector<uint8_t>(kFlashSize - 0x270000, 0xFF));
  // The directory's second slot, as the image gives it.
  EXPECT_EQ(region(flash, 0x2000C, 0x20018),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xB0, 0x83, 0x0E, 0x00, 0x60, 0xE6, 0x02, 0x00}));
  // The marker's flash address is the OFFSET that the console prints for .info.
  EXPECT_EQ(region(flash, 0x26BA50, 0x26BA58), (std::vector<uint8_t>{'C', 'O', 'D', 'E', ' ', 'O', 'K', 0}));
}

TEST_F(RoadOfOneRun, RealUpdaterBreaksNoProtocolOrTiming) {
  // The first run sends no erase command, so of the two only the second puts erases to these
  // checks.
  for (const sim::RunResult* r : {first_, second_}) {
    for (const sim::Violation& v : r->protocolViolations) ADD_FAILURE() << v.timeNs << " ns: " << v.text;
    for (const sim::Violation& v : r->timingViolations) ADD_FAILURE() << v.timeNs << " ns: " << v.text;
  }
}

TEST_F(RoadOfOneRun, SecondRunRewritesOnlyTheCodeRegion) {
  const sim::RunResult& r = *second_;
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_EQ(r.flash, first_->flash);
  std::vector<int> erased;
  for (int s = 70; s >= 9; --s) {
    if (s <= 45) erased.push_back(s);  // sectors 46 to 70 were left blank
  }
  EXPECT_EQ(r.erasedSectors, erased);
  std::vector<int> written;
  for (int s = 9; s <= 45; ++s) written.push_back(s);
  EXPECT_EQ(r.writtenSectors, written);
  // With neither heading printed and no sector below 9 in the lists above, the FPGA and boot steps
  // left the flash alone.
  EXPECT_EQ(r.console.find("ERASING FPGA SECTORs"), std::string::npos);
  EXPECT_EQ(r.console.find("ERASING BOOT"), std::string::npos);
  // Each of the 37 erases takes its 0.7 s on top of the first run's time.
  EXPECT_GT(r.simTimeNs, first_->simTimeNs + 37 * 700'000'000ull - 1'000'000'000ull);
}

TEST_F(RoadOfOneRun, EventStreamIsTimedAndComplete) {
  // The second run is taken because it has erases to compare; the first one's list is empty.
  const std::vector<sim::Event>& events = second_->events;
  ASSERT_FALSE(events.empty());
  std::string console;
  std::vector<int> erases;
  uint64_t last = 0;
  for (const sim::Event& e : events) {
    EXPECT_GE(e.timeNs, last) << e.name();
    last = e.timeNs;
    const auto* byte = e.as<sim::SerialByte>();
    if (byte && byte->line == sim::SerialLine::kConsole) console.push_back(static_cast<char>(byte->byte));
    if (const auto* erase = e.as<sim::FlashEraseStart>()) erases.push_back(erase->sector);
  }
  EXPECT_EQ(console, second_->console);
  EXPECT_EQ(erases, second_->erasedSectors);
  // Must be fatal: std::get on the next line throws if the last event is of another kind.
  ASSERT_TRUE(events.back().is<sim::RunEnded>());
  EXPECT_EQ(std::get<sim::RunEnded>(events.back().what).text, "returned: value 0");
}

}  // namespace
}  // namespace simtest
