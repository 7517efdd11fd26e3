// The flash's command set as a part's datasheet describes it: the decoding of
// command cycles, the sector erase window, DQ2, erase suspend and resume, chip
// erase, the CFI query and unlock bypass; times from the part description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nor_flash_fixture.h"
#include "sim/flash_cfi.h"

namespace sim {
namespace {

const FlashTiming kPart;  // the board's usual part

// Every decoding a part accepts programs the word; what it ignores is noted once.
TEST_F(NorFlashTest, CommandCyclesAreDecodedOnA10ToA0AndDq7ToDq0) {
  struct Case {
    const char* name;
    uint32_t unlock1, unlock2;  // byte offsets of the cycles at word 0x555 and 0x2AA
    uint32_t high;              // OR-ed into the data of the command cycles
    size_t notes;
  } cases[] = {
      {"datasheet words 0x555/0x2AA", 0xAAA, 0x554, 0, 0},
      {"long form 0x5555/0x2AAA", 0xAAAA, 0x5554, 0, 0},
      {"any bits above A10", 0x3F0AAA, 0x2554, 0, 1},
      {"DQ15 to DQ8 set", 0xAAA, 0x554, 0xFF00, 1},
      {"both", 0x10AAA, 0x10554, 0x1200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    fill(0x20000, 0x20002, 0xFF);
    for (int round = 0; round < 2; ++round) {
      const uint32_t offset = 0x20000 + 2 * uint32_t(round);
      w(c.unlock1, 0xAA | c.high), w(c.unlock2, 0x55 | c.high), w(c.unlock1, 0xA0 | c.high);
      w(offset, 0x1234);
      settle_read();
      EXPECT_EQ(r(offset), 0x1234);
    }
    EXPECT_TRUE(flash().violations().empty()) << flash().violations()[0];
    EXPECT_EQ(flash().notes().size(), c.notes);  // each kind once, not per cycle
  }
}

TEST_F(NorFlashTest, AWrongLowAddressIsStillRefused) {
  w(0xAAA, 0xAA), w(0x556, 0x55);  // word 0x2AB
  ASSERT_EQ(flash().violations().size(), 1u);
  EXPECT_NE(flash().violations()[0].find("wrong second unlock cycle"), std::string::npos);
}

class EraseWindowTest : public NorFlashTest {
 protected:
  void SetUp() override {
    make();
    fill(0x20000, 0x50000, 0x00);  // sectors 9, 10, 11
  }
  bool erased(int sector) {
    const uint32_t start = NorFlash::sector_start(sector);
    for (uint32_t i = start; i < NorFlash::sector_start(sector + 1); ++i) {
      if (flash().contents()[i] != 0xFF) return false;
    }
    return true;
  }
};

// A step of a case: a write (after moving the clock), or a status read.
struct Step {
  uint64_t afterNs;  // clock moved on before the step
  uint32_t offset;
  int value;  // -1: a read, checked against dq3 when that is not -1
  int dq3 = -1;
};

TEST_F(EraseWindowTest, FurtherSectorsInsideTheWindowJoinTheErase) {
  const uint64_t win = kPart.eraseWindowNs;
  struct Case {
    const char* name;
    std::vector<Step> steps;  // after the first erase command, at sector 9
    std::vector<int> erased;  // sectors erased at the end
    size_t violations;
    uint64_t endNs;  // when the erase ends, from the first 0x30; 0: no erase runs
  } cases[] = {
      {"one sector", {}, {9}, 0, win + kPart.eraseNs},
      {"a second 0x30 at once", {{70, 0x30000, 0x30}}, {9, 10}, 0, 70 + win + 2 * kPart.eraseNs},
      {"each 0x30 opens the window anew",
       {{win - 10, 0x30000, 0x30}, {win - 10, 0x40000, 0x30}},
       {9, 10, 11},
       0,
       2 * (win - 10) + win + 3 * kPart.eraseNs},
      {"DQ3 low in the window, the driver adds a sector, DQ3 high after",
       {{70, 0, -1, 0}, {70, 0x40000, 0x30}, {70, 0, -1, 0}, {win, 0, -1, 1}},
       {9, 11},
       0,
       140 + win + 2 * kPart.eraseNs},
      {"a 0x30 after the window is a write while busy",
       {{win + 10, 0x30000, 0x30}},
       {9},
       1,
       win + kPart.eraseNs},
      {"a reset inside the window cancels", {{100, 0, 0xF0}}, {}, 0, 0},
      {"any other write inside the window cancels, and is a violation", {{100, 0x30000, 0xA0}}, {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const uint64_t start = clock_.nowNs;
    start_erase(0x20000);
    for (const Step& s : c.steps) {
      clock_.advance(s.afterNs);
      if (s.value >= 0) {
        w(s.offset, uint32_t(s.value));
      } else {
        const uint16_t status = r(s.offset);
        if (s.dq3 >= 0) {
          EXPECT_EQ((status & kDq3) != 0, s.dq3 == 1) << std::hex << status;
        }
      }
    }
    if (c.endNs) {
      settle_read();
      EXPECT_EQ(clock_.nowNs - start, c.endNs);
    } else {
      EXPECT_FALSE(flash().busy());
    }
    EXPECT_EQ(flash().erased_sectors(), c.erased);
    for (int sector = 9; sector <= 11; ++sector) {
      const bool chosen = std::find(c.erased.begin(), c.erased.end(), sector) != c.erased.end();
      EXPECT_EQ(erased(sector), chosen) << sector;
    }
    EXPECT_EQ(flash().violations().size(), c.violations);
  }
}

// A power cut in the middle of a three-sector erase: the first is erased, the
// second part-done, the third as it was.
TEST_F(EraseWindowTest, ACutInASeveralSectorEraseLeavesThemInTurn) {
  start_erase(0x20000), w(0x30000, 0x30), w(0x40000, 0x30);
  clock_.advance(kPart.eraseWindowNs + kPart.eraseNs + kPart.eraseNs / 2);
  flash().cut_power();
  EXPECT_TRUE(erased(9));
  EXPECT_FALSE(erased(10));
  size_t raised = 0;
  for (uint32_t i = 0x30000; i < 0x40000; ++i) raised += flash().contents()[i] != 0;
  EXPECT_GT(raised, 0u);
  for (uint32_t i = 0x40000; i < 0x50000; ++i) ASSERT_EQ(flash().contents()[i], 0x00) << i;
}

// Status reads: two in a row both give status, DQ6 toggling; DQ2 toggles only in a
// sector being erased. Each pair of reads moves the clock on to the next change,
// the window's close and then the erase's end: each order is tried in both.
TEST_F(EraseWindowTest, Dq2TogglesInTheErasingSectorsOnly) {
  for (bool chosenFirst : {true, false}) {
    SCOPED_TRACE(chosenFirst ? "chosen sectors read in the window" : "chosen sectors read in the erase");
    SetUp();
    start_erase(0x20000), w(0x40000, 0x30);
    for (bool chosen : {chosenFirst, !chosenFirst}) {
      const uint16_t a = r(chosen ? 0x20000 : 0x30000), b = r(chosen ? 0x40002 : 0x30002);
      EXPECT_NE(a & kDq6, b & kDq6);
      EXPECT_EQ((a & kDq2) != (b & kDq2), chosen);
      EXPECT_EQ(a & kDq7, 0);
      EXPECT_EQ(b & kDq7, 0);
    }
    EXPECT_EQ(r(0x20000), 0xFFFF);
  }
}

TEST_F(EraseWindowTest, SuspendLetsOtherSectorsBeReadAndProgrammedThenResumeFinishes) {
  fill(0x50000, 0x50002, 0xFF);
  const uint64_t start = clock_.nowNs;
  start_erase(0x20000);
  clock_.advance(kPart.eraseWindowNs + 1'000'000);  // 1 ms into the erase
  w(0, 0xB0);
  // Until the part has stopped, the status still toggles; then DQ6 stands still.
  const uint16_t a = r(0x20000), b = r(0x20000);
  EXPECT_NE(a & kDq6, b & kDq6);
  clock_.advance(kPart.suspendNs);
  const uint16_t c = r(0x20000), d = r(0x20000);
  EXPECT_TRUE(flash().erase_suspended());
  EXPECT_EQ(c & (kDq7 | kDq6), d & (kDq7 | kDq6));
  EXPECT_EQ(c & kDq7, kDq7);
  EXPECT_NE(c & kDq2, d & kDq2);
  EXPECT_EQ(r(0x30000), 0x0000);  // another sector reads as array

  start_program(0x50000, 0x4321);  // allowed outside the suspended sector
  settle_read();
  EXPECT_EQ(r(0x50000), 0x4321);
  start_program(0x20010, 0x0000);  // not inside it
  EXPECT_EQ(flash().violations().size(), 1u);
  EXPECT_NE(flash().violations()[0].find("suspended"), std::string::npos);

  const uint64_t resumed = clock_.nowNs;
  w(0, 0x30);  // resume
  EXPECT_TRUE(flash().busy());
  settle_read();
  EXPECT_TRUE(erased(9));
  // The erase's own time is the part's erase time; the suspension adds to it.
  EXPECT_EQ(clock_.nowNs - resumed, kPart.eraseNs - 1'000'000 - kPart.suspendNs);
  EXPECT_GT(clock_.nowNs - start, kPart.eraseWindowNs + kPart.eraseNs);
}

TEST_F(EraseWindowTest, SuspendInsideTheWindowEndsItAndSuspendsAtOnce) {
  start_erase(0x20000);
  w(0, 0xB0);
  EXPECT_TRUE(flash().erase_suspended());
  EXPECT_EQ(r(0x30000), 0x0000);
  w(0x40000, 0x30);  // resumes, does not add sector 11
  settle_read();
  EXPECT_TRUE(erased(9));
  EXPECT_FALSE(erased(11));
  EXPECT_TRUE(flash().violations().empty());
}

TEST_F(NorFlashTest, ChipEraseErasesEverySectorInTheirErasesTimeAndIgnoresSuspend) {
  fill(0, NorFlash::kSize, 0x00);
  w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x80), w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x10);
  w(0, 0xB0);  // ignored, and noted
  settle_read();
  EXPECT_EQ(clock_.nowNs, NorFlash::kSectorCount * kPart.eraseNs);
  EXPECT_EQ(flash().contents(), std::vector<uint8_t>(NorFlash::kSize, 0xFF));
  EXPECT_EQ(flash().erased_sectors().size(), size_t(NorFlash::kSectorCount));
  EXPECT_TRUE(flash().violations().empty());
  ASSERT_EQ(flash().notes().size(), 1u);
  EXPECT_NE(flash().notes()[0].find("ignores"), std::string::npos);
}

TEST_F(NorFlashTest, CfiQueryDescribesTheGeometryAndTheTiming) {
  fill(0, 0x100, 0x00);
  w(0xAA, 0x98);  // word 0x55
  auto q = [&](uint32_t wordAddress) { return r(2 * wordAddress); };
  EXPECT_EQ(std::string({char(q(0x10)), char(q(0x11)), char(q(0x12))}), "QRY");
  EXPECT_EQ(q(0x13), 0x0002);                 // the AMD command set
  EXPECT_EQ(1u << q(0x27), NorFlash::kSize);  // device size
  EXPECT_EQ(q(0x28), 0x0001);                 // 16 bits wide
  ASSERT_EQ(q(0x2C), 2);                      // erase block regions
  // Each region's count and size, against the sector map.
  int sector = 0;
  for (uint32_t region = 0; region < 2; ++region) {
    const uint32_t base = 0x2D + 4 * region;
    const int count = (q(base) | q(base + 1) << 8) + 1;
    const uint32_t size = (q(base + 2) | q(base + 3) << 8) * 256u;
    for (int i = 0; i < count; ++i, ++sector) {
      EXPECT_EQ(NorFlash::sector_start(sector + 1) - NorFlash::sector_start(sector), size) << sector;
    }
  }
  EXPECT_EQ(sector, NorFlash::kSectorCount);
  // Typical times as 2^n, the maxima as 2^n times those: they cover the part's.
  const uint64_t programTyp = (1ull << q(0x1F)) * 1'000, eraseTyp = (1ull << q(0x21)) * 1'000'000;
  EXPECT_GE(programTyp, kPart.programTypicalNs);
  EXPECT_LT(programTyp / 2, kPart.programTypicalNs);
  EXPECT_GE(eraseTyp, kPart.eraseTypicalNs);
  EXPECT_GE(programTyp << q(0x23), kPart.programMaxNs);
  EXPECT_GE(eraseTyp << q(0x25), kPart.eraseMaxNs);
  EXPECT_EQ(std::string({char(q(0x40)), char(q(0x41)), char(q(0x42))}), "PRI");
  EXPECT_EQ(q(0x4F), 0x0002);  // bottom boot
  w(0, 0xF0);
  EXPECT_EQ(r(0x20), 0x0000);  // the array again

  // From autoselect, a reset leads back to autoselect.
  w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x90), w(0xAA, 0x98);
  EXPECT_EQ(r(0x20), 'Q');
  w(0, 0xF0);
  EXPECT_EQ(r(0), 0x0001);
  w(0, 0xF0);
  EXPECT_EQ(r(0), 0x0000);
  EXPECT_TRUE(flash().violations().empty());
}

TEST_F(NorFlashTest, UnlockBypassProgramsInTwoCyclesUntilItsReset) {
  w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x20);
  for (uint32_t offset = 0x20000; offset < 0x20008; offset += 2) {
    w(0, 0xA0), w(offset, uint16_t(offset));
    settle_read();
    EXPECT_EQ(r(offset), uint16_t(offset));  // reads give the array
  }
  EXPECT_TRUE(flash().violations().empty());
  w(0, 0x90), w(0, 0x00);  // bypass reset
  w(0, 0xA0);              // no longer a command
  EXPECT_EQ(flash().violations().size(), 1u);
  start_program(0x20010, 0x0000);
  settle_read();
  EXPECT_EQ(r(0x20010), 0x0000);
}

// The part description decides every time: the operation's own, the window, DQ5.
TEST_F(NorFlashTest, TimesComeFromThePartDescription) {
  struct Case {
    const char* name;
    FlashTiming timing;
  } cases[] = {
      {"board default", FlashTiming{}},
      {"typ", FlashTiming::typical()},
      {"max", FlashTiming::maximum()},
      {"own", *parse_flash_timing(R"({"program_ns": 20000, "erase_ns": 90000000, "erase_window_ns": 100000,
                                      "program_limit_ns": 30000})",
                                  nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NorFlashConfig config;
    config.timing = c.timing;
    make(config);
    uint64_t t0 = clock_.nowNs;
    start_program(0x20000, 0x1234);
    settle_read();
    EXPECT_EQ(clock_.nowNs - t0, c.timing.programNs);
    t0 = clock_.nowNs;
    start_erase(0x20000);
    settle_read();
    EXPECT_EQ(clock_.nowNs - t0, c.timing.eraseWindowNs + c.timing.eraseNs);
    // A program that cannot complete shows DQ5 at the limit, not before.
    start_program(0x20000, 0x0000), settle_read();
    t0 = clock_.nowNs;
    start_program(0x20000, 0x00FF);
    clock_.nowNs = t0 + c.timing.programLimitNs - 1;
    EXPECT_EQ(r(0x20000) & kDq5, 0);
    clock_.nowNs = t0 + c.timing.programLimitNs;
    EXPECT_EQ(r(0x20000) & kDq5, kDq5);
    EXPECT_TRUE(flash().violations().empty());
  }
}

}  // namespace
}  // namespace sim
