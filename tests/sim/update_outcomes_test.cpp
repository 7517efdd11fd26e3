// How runs of the real updater end on the simulated board: the hand-over values,
// the image checks, flash faults, a weak word, power cuts in each phase and the
// time budget. Small images keep each run short.
#include <gtest/gtest.h>

#include <functional>

#include "run_fixture.h"
#include "sim/flash_fault.h"

namespace simtest {
namespace {

using sim::Outcome;

// Built on first use and shared by reference. Tests that alter an image start from a fresh
// small_image() instead.
const BuiltImage& small() {
  static const BuiltImage image = build(small_image());
  return image;
}

// The tweak runs after options_for has filled in the image and a hand-over value of 1, so it can
// override both. An empty function, as the default gives, is skipped.
sim::RunResult run(const BuiltImage& image, const std::function<void(sim::RunOptions&)>& tweak = {}) {
  sim::RunOptions options = options_for(image);
  if (tweak) tweak(options);
  return sim::run_host(options);
}

// A flash whose every byte from `from` on is 0x00, so that each of those sectors
// needs a real erase; the rest erased.
std::vector<uint8_t> programmed_from(uint32_t from, uint32_t to = kFlashSize) {
  // Both ends are flash offsets and `to` is exclusive. Blank sectors get no erase command, so a
  // test that wants to see or disturb an erase has to start from zeros there.
  std::vector<uint8_t> flash(kFlashSize, 0xFF);
  std::fill(flash.begin() + from, flash.begin() + to, 0x00);
  return flash;
}

bool all_bytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  // An empty range counts as true.
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

void expect_no_violations(const sim::RunResult& r) {
  // ADD_FAILURE does not end the test, so every violation in the run is reported with its time.
  for (const sim::Violation& v : r.protocolViolations) ADD_FAILURE() << v.timeNs << " ns: " << v.text;
  for (const sim::Violation& v : r.timingViolations) ADD_FAILURE() << v.timeNs << " ns: " << v.text;
}

// The first erase or write of a sector.
template <class SectorEvent>
uint64_t first_event_time(const sim::RunResult& r, int sector) {
  // Searches the kept events in order, so keepEvents must be on. Without a match the test is
  // marked failed and 0 comes back, which a caller would go on to use as a time.
  for (const sim::Event& e : r.events) {
    const SectorEvent* s = e.as<SectorEvent>();
    if (s && s->sector == sector) return e.timeNs;
  }
  ADD_FAILURE() << "no " << SectorEvent::kName << " event for " << sector;
  return 0;
}

// ---------------------------------------------------------------------------
// The end of a complete run, by hand-over value
// ---------------------------------------------------------------------------

TEST(HandOver, EveryValueClassEndsAsAsked) {
  struct Case {
    uint32_t value;
    Outcome outcome;
  };
  // Every odd value here returns to the caller, whatever its other bits. The even ones have bit 1
  // or bit 3 set (2, 6, 8, 14) and end in a reset. The values 0 and 4 have neither bit and are
  // left to the status loop test below.
  const Case cases[] = {{1, Outcome::kReturned},  {3, Outcome::kReturned},
                        {5, Outcome::kReturned},  {7, Outcome::kReturned},
                        {9, Outcome::kReturned},  {13, Outcome::kReturned},
                        {15, Outcome::kReturned}, {0xFFFFFFFF, Outcome::kReturned},
                        {2, Outcome::kReset},     {6, Outcome::kReset},
                        {8, Outcome::kReset},     {14, Outcome::kReset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    sim::RunResult r = run(small(), [&](sim::RunOptions& o) {
      o.handover = c.value;
      // A recognizable upper half: the reset must keep 0xABCD and replace the lower 0x1234 by
      // 0x8093, which a plain store of the new value would not do.
      o.resetControl = 0xABCD1234;
    });
    EXPECT_EQ(r.outcome, c.outcome);
    // on_wire puts a carriage return before each of the three line feeds, so the wire carries
    // "CODE OK\r\r\n\r\n\rCODE OK\r\n\r". Nothing may follow it.
    const std::string end = on_wire("CODE OK\r\n\n\rCODE OK\n\r");
    EXPECT_EQ(r.console.substr(r.console.size() - end.size()), end);
    // The display keeps what the update left on it.
    EXPECT_EQ(r.displayText, "CODE OK         ");
    EXPECT_EQ(r.displayHistory.back().text, "CODE OK         ");
    if (c.outcome == Outcome::kReturned) {
      EXPECT_EQ(r.returnValue, 0);
    } else {
      EXPECT_EQ(r.details, "reset control 0xABCD8093");
    }
    expect_no_violations(r);
  }
}

TEST(HandOver, StatusLoopShowsItsTextAndAlternatesTheLights) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  // The two values differ in bit 2 alone, and that bit picks the text. Both texts are padded to
  // the 16 characters of the display.
  for (const Case& c : {Case{0, "CODE OK         "}, Case{4, "DLL_LAN FAILED  "}}) {
    SCOPED_TRACE(c.value);
    sim::RunResult r = run(small(), [&](sim::RunOptions& o) { o.handover = c.value; });
    EXPECT_EQ(r.outcome, Outcome::kStatusLoop);
    EXPECT_EQ(r.displayText, c.text);
    EXPECT_TRUE(r.displayOn);
    // The restart clears the display before the text goes up.
    ASSERT_GE(r.displayHistory.size(), 2u);
    EXPECT_EQ(r.displayHistory.back().text, c.text);
    std::vector<uint8_t> tail;
    // With fewer than nine entries the unsigned subtraction wraps to a huge index, the loop does
    // not run, and the comparison below fails on an empty tail.
    for (size_t i = r.lightsHistory.size() - 9; i < r.lightsHistory.size(); ++i) {
      tail.push_back(r.lightsHistory[i].pattern);
    }
    // One dark pattern, then four rounds of two patterns that share no light.
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x0C, 0xF0, 0x0C, 0xF0, 0x0C, 0xF0, 0x0C, 0xF0}));
    expect_no_violations(r);
  }
}

// ---------------------------------------------------------------------------
// Image checks: nothing is erased before they pass
// ---------------------------------------------------------------------------

TEST(ImageChecks, WorkedExampleStreamErasesEveryCodeSectorAndWritesSix) {
  // The code region starts out as zeros, so all 62 of its sectors need a real erase, although the
  // stream fills six. The FPGA sector and the boot region start blank and get no erase command.
  sim::RunResult r = run(small(), [](sim::RunOptions& o) { o.flash = programmed_from(0x20000); });
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  // The printed size counts from the start of the flash: 0x20000 + 48 + 0xF000 + 0x12350 + 0x30000
  // + 0x10 = 0x71390, which is 463760.
  EXPECT_NE(r.console.find(on_wire("Image sz = 463760  flash sz = 4096 Kb\r\n")), std::string::npos);
  std::vector<int> erased;
  // The erase pass goes from the top sector down; the power cut and fault tests below rely on this
  // order.
  for (int s = 70; s >= 9; --s) erased.push_back(s);
  EXPECT_EQ(r.erasedSectors, erased);
  // FPGA sector first, then code, then boot last, so a run that stops earlier leaves the old boot
  // region alone. Sector 7 belongs to none of the three. The stream of 0x51390 bytes is filled up
  // to 0x60000, hence sectors 9 to 14.
  EXPECT_EQ(r.writtenSectors, (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.flash, expected_flash_after_update(small()));
  // The payload is 0x1233 bytes long and is counted up to an even number, as the flash is written
  // in words of 16 bits.
  EXPECT_NE(r.console.find("WRITING BOOT bootSize 1234\r\n"), std::string::npos);
  expect_no_violations(r);
}

// One row of the test below. change edits the image before it is built, tweak edits the options
// after the flash is set; either may be empty. consoleEnd is the text before on_wire adds its
// carriage returns.
struct Refusal {
  const char* name;
  std::function<void(test_support::UpdateImage&)> change;
  std::function<void(sim::RunOptions&)> tweak;
  Outcome outcome;
  const char* consoleEnd;
  const char* display;
};

TEST(ImageChecks, RefusedImagesLeaveTheFlashAlone) {
  // On a flash of zeros an erase would show in the contents. Programming clears bits and could go
  // unseen there, which is why the test looks at writtenSectors as well.
  const std::vector<uint8_t> before = programmed_from(0x0);
  auto sized = [](const char* name, uint32_t size) {
    // The captures are copies because name and size are gone once sized returns, while the inner
    // function runs later. It sets sizeField alone and leaves the section's bytes as they are, so
    // a size near 4 GiB needs no such file.
    return [=](test_support::UpdateImage& image) { image.find(name)->sizeField = size; };
  };
  // .rom's size that puts the end of the code stream exactly at the end of the flash.
  const uint32_t romToEnd = 0x400000 - 0x20030 - 0xF000 - 0x12350 - 0x10;
  // The sizes sit just past their limits: 63 is one short of the 64-byte header, 0x10001 one above
  // the sector, and the .rom row ends the stream at 0x400010. In the .linux row, 0x2F030 +
  // 0xFFFFFFF0 wraps in 32 bits to 0x2F020, which looks like a small stream, so the size check has
  // to hold up against overflow. The FPGA size and the device code are refused later than the
  // rest, with "WRITING CODE" already on the display, but still before any erase.
  const Refusal cases[] = {
      {"no .rom",
       [](auto& i) { i.remove(".rom"); },
       {},
       Outcome::kFatalAlert,
       "  0x00000000  0x0002f030  0x00012345\n\r"
       "Bad Image !!\r\n",
       "  INVALID CODE  "},
      {"no .fpga",
       [](auto& i) { i.remove(".fpga"); },
       {},
       Outcome::kFatalAlert,
       "Bad Image !!\r\n",
       "  INVALID CODE  "},
      {".fpga shorter than its header",
       sized(".fpga", 63),
       {},
       Outcome::kFatalAlert,
       "Bad Image !!\r\n",
       "  INVALID CODE  "},
      {".boot shorter than its header",
       sized(".boot", 10),
       {},
       Outcome::kFatalAlert,
       "Bad Image !!\r\n",
       "  INVALID CODE  "},
      {"stream 16 bytes past the flash",
       sized(".rom", romToEnd + 16),
       {},
       Outcome::kFatalAlert,
       "Image and flash size are incompatible !!\r\n",
       "  IMAGE SIZE KO "},
      {"size field near 2^32",
       sized(".linux", 0xFFFFFFF0),
       {},
       Outcome::kFatalAlert,
       "Image and flash size are incompatible !!\r\n",
       "  IMAGE SIZE KO "},
      {".fpga above 64 KiB",
       sized(".fpga", 0x10001),
       {},
       Outcome::kWaitForever,
       "\r\nFPGA image too big !!\r\n",
       "WRITING CODE    "},
      {"unknown flash device",
       {},
       [](sim::RunOptions& o) { o.deviceWord = 0x0022; },
       Outcome::kFatalAlert,
       "FOUND ERROR    4",
       "WRITING CODE    "},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each row, since change alters it in place.
    test_support::UpdateImage image = small_image();
    if (c.change) c.change(image);
    sim::RunResult r = run(build(image), [&](sim::RunOptions& o) {
      o.flash = before;
      if (c.tweak) c.tweak(o);
    });
    EXPECT_EQ(r.outcome, c.outcome) << r.details;
    std::string end = on_wire(c.consoleEnd);
    ASSERT_GE(r.console.size(), end.size());
    EXPECT_EQ(r.console.substr(r.console.size() - end.size()), end);
    EXPECT_EQ(r.displayText, c.display);
    EXPECT_TRUE(r.erasedSectors.empty());
    EXPECT_TRUE(r.writtenSectors.empty());
    EXPECT_EQ(r.flash, before);
    // The alert line goes low for a fatal alert; the wait-forever ending leaves it high.
    EXPECT_EQ(r.alertLow, c.outcome == Outcome::kFatalAlert);
    expect_no_violations(r);
  }
}

TEST(ImageChecks, StreamEndingAtTheFlashEndIsAccepted) {
  test_support::UpdateImage image = small_image();
  // 0x20030 is the code start plus the 48-byte table, and 0x12350 is .linux rounded up to 16. What
  // is left for .rom is 0x3BEC70 bytes, a multiple of 16, so it needs no padding. legacy_image
  // adds 64 bytes of header, which are taken off the payload length.
  const uint32_t romToEnd = 0x400000 - 0x20030 - 0xF000 - 0x12350 - 0x10;
  *image.find(".rom") = {
      .name = ".rom", .bytes = test_support::legacy_image("root", romToEnd - 64, 3), .fileAlign = 0x8000};
  // With no boot region to write, the last sector written is the last one of the code stream,
  // sector 70.
  image.remove(".boot");
  BuiltImage built = build(image);
  sim::RunResult r = run(built);
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_NE(r.console.find(on_wire("Image sz = 4194304  flash sz = 4096 Kb\r\n")), std::string::npos);
  EXPECT_EQ(r.writtenSectors.back(), 70);
  // Compared by region: expected_flash_after_update needs a .boot section, and this image has
  // none.
  EXPECT_EQ(region(r.flash, kCodeStart, kFlashSize), expected_code_region(built));
}

TEST(ImageChecks, BootPayloadTooBigStopsAfterTheCodeRegion) {
  test_support::UpdateImage image = small_image();
  // One byte more than the 0xE000 bytes of the region. The check comes after the code phase, so
  // the FPGA sector and the code region are already new when the run stops.
  image.find(".boot")->bytes = test_support::legacy_image("first stage", 0xE001, 9);
  BuiltImage built = build(image);
  // Zeros in the boot region make an erase of it visible.
  std::vector<uint8_t> before = programmed_from(0, 0xE000);
  sim::RunResult r = run(built, [&](sim::RunOptions& o) { o.flash = before; });
  EXPECT_EQ(r.outcome, Outcome::kWaitForever);
  const std::string end = on_wire("\r\nboot too big !!\r\n");
  EXPECT_EQ(r.console.substr(r.console.size() - end.size()), end);
  EXPECT_EQ(r.displayText, "WRITING SECT. 14");
  EXPECT_EQ(region(r.flash, 0, 0xE000), region(before, 0, 0xE000));
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(built));
  EXPECT_EQ(region(r.flash, kCodeStart, 0x80000), expected_code_region(built));
}

TEST(ImageChecks, BigEndianImageWritesTheSameFlash) {
  test_support::UpdateImage image = small_image();
  image.bigEndian = true;
  sim::RunResult r = run(build(image));
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  // The expected flash comes from small(), so the image's byte order may not reach the flash, not
  // even through the table words at the start of the code region.
  EXPECT_EQ(r.flash, expected_flash_after_update(small()));
}

TEST(ImageChecks, WithoutBootTheBootRegionAndSectorSevenStay) {
  test_support::UpdateImage image = small_image();
  image.remove(".boot");
  std::vector<uint8_t> before = programmed_from(0, 0x10000);
  sim::RunResult r = run(build(image), [&](sim::RunOptions& o) { o.flash = before; });
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  // The search is for capitals, so the ".uboot" row of the printed section table does not match.
  EXPECT_EQ(r.console.find("BOOT"), std::string::npos);
  EXPECT_EQ(region(r.flash, 0, 0x10000), region(before, 0, 0x10000));
}

TEST(ImageChecks, DeviceCodeCountsOnlyItsLowByte) {
  sim::RunResult r = run(small(), [](sim::RunOptions& o) {
    // The low byte 0x5F is accepted with 0xA5 above it, whereas 0x0022 is refused in the table
    // above. A maker word of 0x0077 does not stop the update either.
    o.deviceWord = 0xA55F;
    o.makerWord = 0x0077;
  });
  EXPECT_EQ(r.outcome, Outcome::kReturned);
  EXPECT_EQ(r.flash, expected_flash_after_update(small()));
}

// ---------------------------------------------------------------------------
// Flash faults: each one reaches the console as its driver code
// ---------------------------------------------------------------------------

TEST(FlashFaults, EachFaultEndsInTheAlertLoopWithItsCode) {
  struct Case {
    const char* fault;
    int code;
    const char* display;
  };
  // From sector 8 on, sector n starts at (n - 7) * 0x10000, so 0x12000 lies in sector 8, 0x20030
  // in 9 and 0x30000 in 10. The display names the sector at work when the fault struck, padded to
  // two places.
  const Case cases[] = {
      {"program-fail@0x20030", 19, "WRITING SECT.  9"},
      {"program-late-fail@0x30000", 20, "WRITING SECT. 10"},
      {"program-timeout@0x12000", 21, "WRITING SECT.  8"},
      {"erase-fail@12", 22, "ERASING SECT. 12"},
      {"erase-late-fail@9", 23, "ERASING SECT.  9"},
      {"erase-timeout@70", 24, "ERASING SECT. 70"},
  };
  // The three erase faults need sectors that are not blank, or no erase command would reach them.
  const std::vector<uint8_t> before = programmed_from(0x20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string error;
    std::optional<sim::FlashFault> fault = sim::parse_flash_fault(c.fault, &error);
    ASSERT_TRUE(fault) << error;
    sim::RunResult r = run(small(), [&](sim::RunOptions& o) {
      o.flash = before;
      o.faults = {*fault};
    });
    EXPECT_EQ(r.outcome, Outcome::kFatalAlert) << r.details;
    std::string text = text_format("FOUND ERROR %4d", c.code);
    // "FOUND ERROR " and a four-place number make 16 characters, and they are the last on the
    // console.
    ASSERT_GE(r.console.size(), 16u);
    EXPECT_EQ(r.console.substr(r.console.size() - 16), text);
    EXPECT_EQ(r.displayText, c.display);
    EXPECT_TRUE(r.alertLow);
    EXPECT_TRUE(r.displayOn);
    // The alert loop flickers the frozen pattern against all lights on.
    ASSERT_GE(r.lightsHistory.size(), 4u);
    EXPECT_EQ(r.lightsHistory.back().pattern, 0xFF);
    EXPECT_EQ(r.lightsHistory[r.lightsHistory.size() - 2].pattern,
              r.lightsHistory[r.lightsHistory.size() - 4].pattern);
    expect_no_violations(r);
  }
}

TEST(FlashFaults, StopInTheErasePassLeavesLowerSectorsAsBefore) {
  const std::vector<uint8_t> before = programmed_from(0x20000);
  sim::RunResult r = run(small(), [&](sim::RunOptions& o) {
    o.flash = before;
    // Sector 40 starts at (40 - 7) * 0x10000 = 0x210000. The pass comes down from 70, so 41 to 70
    // are done and 9 to 39 not yet begun.
    o.faults = {*sim::parse_flash_fault("erase-fail@40", nullptr)};
  });
  ASSERT_EQ(r.outcome, Outcome::kFatalAlert);
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(small()));
  EXPECT_TRUE(all_bytes(region(r.flash, 0x20000, 0x210000), 0x00)) << "sectors 9 to 39 as before";
  EXPECT_FALSE(all_bytes(region(r.flash, 0x210000, 0x220000), 0xFF)) << "sector 40 did not erase";
  EXPECT_TRUE(all_bytes(region(r.flash, 0x220000, kFlashSize), 0xFF)) << "sectors 41 to 70 erased";
  EXPECT_TRUE(all_bytes(region(r.flash, 0, 0x10000), 0xFF)) << "boot region and sector 7 untouched";
}

TEST(FlashFaults, StopInTheCodePhaseLeavesTheStreamUpToTheFailingWord) {
  sim::RunResult r = run(small(), [](sim::RunOptions& o) {
    o.faults = {*sim::parse_flash_fault("program-fail@0x40100", nullptr)};
  });
  ASSERT_EQ(r.outcome, Outcome::kFatalAlert);
  std::vector<uint8_t> code = expected_code_region(small());
  // Flash offset 0x40100 is stream offset 0x20100, as the code region starts at 0x20000.
  EXPECT_EQ(region(r.flash, kCodeStart, 0x40100), region(code, 0, 0x20100));
  EXPECT_NE(region(r.flash, 0x40100, 0x40102), region(code, 0x20100, 0x20102));
  EXPECT_TRUE(all_bytes(region(r.flash, 0x40102, kFlashSize), 0xFF));
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(small()));
  // Sector 11 starts at 0x40000 and is listed although its write failed, because the list counts
  // writes that began.
  EXPECT_EQ(r.writtenSectors, (std::vector<int>{8, 9, 10, 11}));
}

TEST(FlashFaults, WeakWordIsRetriedAndThenVerifies) {
  sim::RunResult r =
      run(small(), [](sim::RunOptions& o) { o.faults = {*sim::parse_flash_fault("weak@0x20040", nullptr)}; });
  ASSERT_EQ(r.outcome, Outcome::kReturned);
  std::vector<uint8_t> code = expected_code_region(small());
  // Stream offset 0x40 is flash offset 0x20040; the low byte comes first.
  uint16_t good = static_cast<uint16_t>(code[0x40] | code[0x41] << 8);
  uint16_t zeros = static_cast<uint16_t>(~good);
  // The expected misread leaves the lowest 0 bit of the word at 1. zeros & -zeros picks that bit:
  // for good = 0x0007, zeros is 0xFFF8, the bit is 0x0008 and weak is 0x000F.
  uint16_t weak = static_cast<uint16_t>(good | (zeros & -zeros));
  std::string mismatch =
      text_format("sector 0009 write error: *0x50020040=0x%04x must be 0x%04x", weak, good);
  size_t at = r.console.find(mismatch);
  ASSERT_NE(at, std::string::npos);
  // The erase and the second write follow on the same console line.
  EXPECT_EQ(r.console.substr(at + mismatch.size(), 21), "ERASING SECTOR    9\r\n");
  EXPECT_EQ(r.erasedSectors, (std::vector<int>{9}));
  // Sector 9 appears twice, for the first write and the one after the erase; the sectors after it
  // follow as usual.
  EXPECT_EQ(r.writtenSectors, (std::vector<int>{8, 9, 9, 10, 11, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.flash, expected_flash_after_update(small()));
  expect_no_violations(r);
}

TEST(FlashFaults, SectorThatNeverVerifiesRunsOutTheBudget) {
  sim::RunResult r = run(small(), [](sim::RunOptions& o) {
    o.faults = {*sim::parse_flash_fault("weak@0x20040:1000000", nullptr)};
    // Twenty seconds of simulated time, enough for more than five rounds of erase and write on
    // sector 9.
    o.budgetNs = 20'000'000'000;
  });
  EXPECT_EQ(r.outcome, Outcome::kTimeout);
  EXPECT_GE(r.simTimeNs, 20'000'000'000u);
  EXPECT_GT(r.erasedSectors.size(), 5u);
  // A sector that does not verify holds up the update: no other sector is erased. all_of is true
  // for an empty list, so the count above is needed too.
  EXPECT_TRUE(std::all_of(r.erasedSectors.begin(), r.erasedSectors.end(), [](int s) { return s == 9; }));
}

// ---------------------------------------------------------------------------
// Power cuts: what each phase leaves behind
// ---------------------------------------------------------------------------

class PowerCut : public ::testing::Test {
 protected:
  // The boot region and the code region programmed, so that every erase is real.
  static std::vector<uint8_t> before() {
    // Sector 7 and the FPGA sector, 0xE000 to 0x1FFFF, stay blank.
    std::vector<uint8_t> flash = programmed_from(0x20000);
    std::fill(flash.begin(), flash.begin() + 0xE000, 0x00);
    return flash;
  }
  // The timeline that the cuts are aimed by. Equal options give equal times, so an event of this
  // run happens at the same moment in a cut run, up to the cut. It must therefore start from the
  // same flash as cut_at.
  static const sim::RunResult& uncut() {
    static const sim::RunResult r = run(small(), [](sim::RunOptions& o) { o.flash = before(); });
    return r;
  }
  // ns is simulated time as the events carry it, not time since some phase began; callers add an
  // offset to an event's time.
  static sim::RunResult cut_at(uint64_t ns) {
    return run(small(), [&](sim::RunOptions& o) {
      o.flash = before();
      o.powerCutAtNs = ns;
    });
  }
};

TEST_F(PowerCut, InTheFpgaWriteOnlySectorEightChanges) {
  // Two milliseconds into the write: late enough for the first 0x100 bytes, too early for the
  // whole sector.
  sim::RunResult r = cut_at(first_event_time<sim::FlashWriteStart>(uncut(), 8) + 2'000'000);
  ASSERT_EQ(r.outcome, Outcome::kPowerCut);
  std::vector<uint8_t> fpga = expected_fpga_sector(small());
  std::vector<uint8_t> got = region(r.flash, 0x10000, 0x20000);
  EXPECT_NE(got, fpga);
  EXPECT_EQ(region(got, 0, 0x100), region(fpga, 0, 0x100)) << "the first words are written";
  EXPECT_TRUE(all_bytes(region(got, 0x8000, 0x10000), 0xFF)) << "the last are not";
  std::vector<uint8_t> b = before();
  EXPECT_EQ(region(r.flash, 0x20000, kFlashSize), region(b, 0x20000, kFlashSize));
  EXPECT_EQ(region(r.flash, 0, 0x10000), region(b, 0, 0x10000));
}

TEST_F(PowerCut, InTheErasePassSectorsAboveAreErasedAndBelowAsBefore) {
  sim::RunResult r = cut_at(first_event_time<sim::FlashEraseStart>(uncut(), 40) + 300'000'000);
  ASSERT_EQ(r.outcome, Outcome::kPowerCut);
  EXPECT_TRUE(all_bytes(region(r.flash, 0x220000, kFlashSize), 0xFF));
  std::vector<uint8_t> s40 = region(r.flash, 0x210000, 0x220000);
  // Both checks are needed: all 0xFF would mean the erase had finished, all 0x00 that it had not
  // begun.
  EXPECT_FALSE(all_bytes(s40, 0xFF));
  EXPECT_FALSE(all_bytes(s40, 0x00)) << "an interrupted erase leaves a mix";
  EXPECT_TRUE(all_bytes(region(r.flash, 0x20000, 0x210000), 0x00));
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(small()));
}

TEST_F(PowerCut, InTheCodePhaseEarlierSectorsHoldTheNewStream) {
  // Sector 11 takes the stream from offset 0x20000, so sectors 9 and 10 must be complete and 11
  // partly written.
  sim::RunResult r = cut_at(first_event_time<sim::FlashWriteStart>(uncut(), 11) + 100'000'000);
  ASSERT_EQ(r.outcome, Outcome::kPowerCut);
  std::vector<uint8_t> code = expected_code_region(small());
  EXPECT_EQ(region(r.flash, 0x20000, 0x40000), region(code, 0, 0x20000));
  std::vector<uint8_t> s11 = region(r.flash, 0x40000, 0x50000);
  EXPECT_NE(s11, region(code, 0x20000, 0x30000));
  EXPECT_EQ(region(s11, 0, 0x400), region(code, 0x20000, 0x20400));
  EXPECT_TRUE(all_bytes(region(r.flash, 0x50000, kFlashSize), 0xFF));
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(small()));
  EXPECT_TRUE(all_bytes(region(r.flash, 0, 0xE000), 0x00)) << "boot region unchanged";
}

TEST_F(PowerCut, InTheBootEraseTheOtherRegionsAreNew) {
  // The boot sectors are 8 KiB each, so sector 3 covers 0x6000 to 0x7FFF. They are erased upwards
  // from 0, unlike the code region.
  sim::RunResult r = cut_at(first_event_time<sim::FlashEraseStart>(uncut(), 3) + 300'000'000);
  ASSERT_EQ(r.outcome, Outcome::kPowerCut);
  EXPECT_TRUE(all_bytes(region(r.flash, 0, 0x6000), 0xFF)) << "sectors 0 to 2 erased";
  std::vector<uint8_t> s3 = region(r.flash, 0x6000, 0x8000);
  EXPECT_FALSE(all_bytes(s3, 0xFF));
  EXPECT_FALSE(all_bytes(s3, 0x00));
  EXPECT_TRUE(all_bytes(region(r.flash, 0x8000, 0xE000), 0x00)) << "sectors 4 to 6 as before";
  EXPECT_EQ(region(r.flash, 0x10000, 0x20000), expected_fpga_sector(small()));
  EXPECT_EQ(region(r.flash, 0x20000, 0x20000 + 0x60000), expected_code_region(small()));
}

// Identification takes eight writes; each word of sector 8 then four. The twelfth
// write is the first word's data: the cut leaves it between 0xFFFF and the value.
TEST_F(PowerCut, AfterTheNthWriteTheWordIsBetweenOldAndNew) {
  std::vector<uint8_t> fpga = expected_fpga_sector(small());
  const uint16_t value = static_cast<uint16_t>(fpga[0] | fpga[1] << 8);
  auto cut = [&](uint64_t seed) {
    return run(small(), [&](sim::RunOptions& o) {
      o.powerCutAfterWrites = 12;
      o.seed = seed;
    });
  };
  sim::RunResult r = cut(1);
  ASSERT_EQ(r.outcome, Outcome::kPowerCut);
  uint16_t word = static_cast<uint16_t>(r.flash[0x10000] | r.flash[0x10001] << 8);
  // Programming turns ones into zeros, so each 1 bit of the value must still be 1. With a value of
  // 0x0F0F, 0x3F0F passes and 0x0F0E fails.
  EXPECT_EQ(word & value, value) << "only bits to clear were cleared";
  EXPECT_EQ(cut(1).flash, r.flash) << "the same seed leaves the same word";
  EXPECT_TRUE(all_bytes(region(r.flash, 0x10002, kFlashSize), 0xFF));
  bool differs = false;
  // Another seed may leave the same word by chance, so up to eight are tried and one difference is
  // enough.
  for (uint64_t seed = 2; seed < 10 && !differs; ++seed) differs = cut(seed).flash != r.flash;
  EXPECT_TRUE(differs) << "the seed decides";
}

}  // namespace
}  // namespace simtest
