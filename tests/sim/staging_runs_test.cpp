// The FPGA sector and the boot region are rewritten only when the image brings
// something new for them: the comparisons as the board's flash answers them.
#include <gtest/gtest.h>

#include <cstring>

#include "run_fixture.h"
#include "sim/flash_fault.h"

namespace simtest {
namespace {

using sim::Outcome;

sim::RunResult run_on(const BuiltImage& image, const std::vector<uint8_t>& flash) {
  sim::RunOptions options = options_for(image);
  options.flash = flash;
  return sim::run_host(options);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The flash after an update with this image, as a starting point.
std::vector<uint8_t> updated(const BuiltImage& image) { return expected_flash_after_update(image); }

TEST(FpgaStaging, ChecksumAndPayloadDecideNotTheRestOfTheHeader) {
  BuiltImage image = build(small_image());
  std::vector<uint8_t> flash = updated(image);
  // Another image name in the sector's header: still the same FPGA image.
  std::memcpy(flash.data() + 0x10000 + 32, "an older name", 13);
  sim::RunResult r = run_on(image, flash);
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_FALSE(contains(r.console, "ERASING FPGA SECTORs"));
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), region(flash, 0x10000, 0x20000)) << "the old header stays";
  EXPECT_EQ(r.writtenSectors.front(), 9);
  // The lights do not toggle before the erase pass: reset, advance, advance, then
  // the first erase's toggle (with the FPGA step that would be 0xD4, 0xD0).
  ASSERT_GE(r.lightsHistory.size(), 4u);
  std::vector<uint8_t> first;
  for (size_t i = 0; i < 4; ++i) first.push_back(r.lightsHistory[i].pattern);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x00, 0xD0, 0xD4, 0xDC}));
}

TEST(FpgaStaging, AChangedPayloadByteOrChecksumRewritesTheSector) {
  BuiltImage image = build(small_image());
  for (uint32_t at : {24u, 64u + 0x1000u}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> flash = updated(image);
    flash[0x10000 + at] ^= 0x01;
    sim::RunResult r = run_on(image, flash);
    ASSERT_EQ(r.outcome, Outcome::kReturned);
    EXPECT_TRUE(contains(r.console, on_wire("ERASING FPGA SECTORs\r\nERASING SECTOR    8\n")));
    EXPECT_EQ(r.erasedSectors.front(), 8);
    EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(image));
  }
}

TEST(FpgaStaging, SectionOfExactly64KiBFillsTheSector) {
  test_support::RoadSizes sizes;
  sizes.bootLoader = 0x1000;
  sizes.kernel = 0x1000;
  sizes.rootFs = 0x1000;
  sizes.fpga = 0x10000;
  BuiltImage image = build(test_support::road_image(5, sizes));
  sim::RunResult r = sim::run_host(options_for(image));
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), image.bytes_of(".fpga"));
}

TEST(BootStaging, PayloadOfExactlyTheRegionNeedsNoZeroBytes) {
  test_support::UpdateImage image = small_image();
  image.find(".boot")->bytes = test_support::legacy_image("first stage", 0xE000, 11);
  BuiltImage built = build(image);
  sim::RunResult r = sim::run_host(options_for(built));
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_TRUE(contains(r.console, on_wire("WRITING BOOT bootSize e000\n")));
  std::vector<uint8_t> boot = built.bytes_of(".boot");
  EXPECT_EQ(region(r.flash, 0, 0xE000), std::vector<uint8_t>(boot.begin() + 64, boot.end()));
  EXPECT_TRUE(r.protocolViolations.empty());
}

TEST(BootStaging, OnesBehindThePayloadCountAsChanged) {
  BuiltImage image = build(small_image());
  std::vector<uint8_t> flash = updated(image);
  std::vector<uint8_t> boot = image.bytes_of(".boot");
  std::fill(flash.begin() + (boot.size() - 64), flash.begin() + 0xE000, 0xFF);
  sim::RunResult r = run_on(image, flash);
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_TRUE(contains(r.console, on_wire("\r\nERASING BOOT\r\n")));
  EXPECT_EQ(region(r.flash, 0, 0xE000), expected_boot_block(image));
  // Only sectors that are not blank get an erase command.
  for (int s : r.erasedSectors) EXPECT_TRUE(s >= 9 || s <= 1) << s;
}

TEST(BootStaging, OddPayloadLengthIsCountedUpToEven) {
  test_support::UpdateImage image = small_image();
  image.find(".boot")->bytes = test_support::legacy_image("first stage", 0x9193, 12);
  BuiltImage built = build(image);
  sim::RunResult r = sim::run_host(options_for(built));
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_TRUE(contains(r.console, on_wire("WRITING BOOT bootSize 9194\n")));
  EXPECT_EQ(region(r.flash, 0, 0xE000), expected_boot_block(built));
  EXPECT_EQ(r.flash[0x9193], 0x00);
}

TEST(Runs, SameInputsGiveTheSameResultTimesIncluded) {
  BuiltImage image = build(small_image());
  sim::RunOptions options = options_for(image, 0);
  options.faults = {*sim::parse_flash_fault("weak@0x30010", nullptr)};
  sim::RunResult a = sim::run_host(options);
  sim::RunResult b = sim::run_host(options);
  EXPECT_EQ(a.outcome, Outcome::kStatusLoop);
  EXPECT_EQ(a.simTimeNs, b.simTimeNs);
  EXPECT_EQ(a.flash, b.flash);
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.accesses.total(), b.accesses.total());
  ASSERT_EQ(a.events.size(), b.events.size());
  for (size_t i = 0; i < a.events.size(); ++i) {
    ASSERT_EQ(a.events[i].timeNs, b.events[i].timeNs) << i;
    ASSERT_TRUE(a.events[i].what == b.events[i].what) << i;
  }
}

TEST(Runs, ObserverSeesEveryEventAsItHappens) {
  BuiltImage image = build(small_image());
  sim::RunOptions options = options_for(image);
  options.traceFlashWords = true;
  std::vector<sim::Event> seen;
  options.onEvent = [&](const sim::Event& e) { seen.push_back(e); };
  sim::RunResult r = sim::run_host(options);
  ASSERT_EQ(seen.size(), r.events.size());
  size_t programs = 0;
  for (const sim::Event& e : r.events) programs += e.is<sim::FlashProgram>();
  // Every word of the FPGA sector, six code sectors and the boot region.
  EXPECT_EQ(programs, (0x10000u + 6 * 0x10000u + 0xE000u) / 2);
  EXPECT_EQ(r.accesses.flash + r.accesses.timer + r.accesses.serial + r.accesses.panel + r.accesses.handover +
                r.accesses.gpio,
            r.accesses.total());
  EXPECT_EQ(r.accesses.handover, 1u);
  // A byte costs its data write and one or two status reads: a poll of a busy port
  // moves on to the moment it is ready, so the next poll finds it so.
  EXPECT_GE(r.accesses.serial, 2 * r.console.size());
  EXPECT_LE(r.accesses.serial, 3 * r.console.size());
}

}  // namespace
}  // namespace simtest
