/*
 * Exercises a simulated NOR flash at two levels: command cycles written straight to the model, and
 * the firmware's own flash driver run over a bus that forwards its accesses to the same model.
 * Both share a simulated clock, which moves when a test sets or advances it, when a repeated
 * status read jumps to the next change of a busy operation, or when the driver's bus charges for
 * an access. Outcomes are judged by array contents, status bits, recorded events and violation
 * texts. Faults go into the configuration before the part is made, while a power cut comes after a
 * set count of writes or at a chosen time. The closing tests cover the text form of the faults.
 */
#include "sim/nor_flash.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "board/address_map.h"
#include "board/host/host_bus.h"
#include "flash/flash_geometry.h"
#include "flash/flash_program.h"
#include "nor_flash_fixture.h"
#include "sim/flash_fault.h"
#include "updater/firmware_state.h"

namespace sim {
namespace {

// Eight 8 KiB sectors fill the first 64 KiB, and 64 KiB sectors follow. From sector 8 on, the
// start is (sector - 7) * 0x10000, so sector 70 starts at 63 * 0x10000 = 0x3F0000. The cases take
// the first and last word of sectors at the edges, and the first offset past the flash, which maps
// to -1.
TEST_F(NorFlashTest, SectorMap) {
  struct Case {
    uint32_t offset;
    int sector;
  } cases[] = {{0, 0},       {0x1FFE, 0},  {0x2000, 1},    {0xE000, 7},    {0xFFFE, 7},   {0x10000, 8},
               {0x1FFFE, 8}, {0x20000, 9}, {0x3F0000, 70}, {0x3FFFFE, 70}, {0x400000, -1}};
  for (const Case& c : cases) EXPECT_EQ(NorFlash::sector_of(c.offset), c.sector) << std::hex << c.offset;
  EXPECT_EQ(NorFlash::sector_start(7), 0xE000u);
  EXPECT_EQ(NorFlash::sector_start(8), 0x10000u);
  EXPECT_EQ(NorFlash::sector_start(9), 0x20000u);
  EXPECT_EQ(NorFlash::sector_start(70), 0x3F0000u);
  // One past the last sector gives the flash size, so the end of a sector can be taken as the
  // start of the next one, even for sector 70.
  EXPECT_EQ(NorFlash::sector_start(71), NorFlash::kSize);
}

TEST_F(NorFlashTest, StartsErasedAndLoadsExactlyTheFlashSize) {
  EXPECT_EQ(flash().contents(), std::vector<uint8_t>(NorFlash::kSize, 0xFF));
  EXPECT_THROW(flash().load(std::vector<uint8_t>(100)), std::invalid_argument);
}

TEST_F(NorFlashTest, ArrayReadsInAllWidthsAreLittleEndian) {
  std::vector<uint8_t> bytes(NorFlash::kSize, 0xFF);
  // Eight distinct bytes, 0x11 up to 0x88, so a swapped or misplaced byte shows in the value read:
  // the 16-bit read at 0x30102 must join 0x33 and 0x44 as 0x4433.
  for (uint32_t i = 0; i < 8; ++i) bytes[0x30100 + i] = uint8_t(0x11 * (i + 1));
  flash().load(bytes);
  EXPECT_EQ(flash().read(8, 0x30100), 0x11u);
  EXPECT_EQ(flash().read(8, 0x30101), 0x22u);
  EXPECT_EQ(flash().read(16, 0x30100), 0x2211u);
  EXPECT_EQ(flash().read(16, 0x30102), 0x4433u);
  EXPECT_EQ(flash().read(32, 0x30100), 0x44332211u);
  EXPECT_EQ(flash().read(32, 0x30104), 0x88776655u);
  EXPECT_TRUE(flash().violations().empty());
}

TEST_F(NorFlashTest, AutoselectGivesTheConfiguredWordsUntilReset) {
  NorFlashConfig config;
  config.makerWord = 0x00C2;
  config.deviceWord = 0x225F;
  make(config);
  // Zeros in the array differ both from the two identification words and from erased cells, so the
  // reads after the reset prove that array data is back.
  fill(0, 8, 0x00);
  w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x90);
  EXPECT_EQ(r(0), 0x00C2);
  EXPECT_EQ(r(2), 0x225F);
  EXPECT_EQ(r(0x20002), 0x225F);  // every sector answers
  // The low byte of 0x225F lies at the even address, so an 8-bit read at offset 2 gives 0x5F.
  EXPECT_EQ(flash().read(8, 2), 0x5Fu);
  w(0, 0xF0);
  EXPECT_EQ(r(0), 0x0000);
  EXPECT_EQ(r(2), 0x0000);
  EXPECT_TRUE(flash().violations().empty());
}

TEST_F(NorFlashTest, ProgramCompletesAfterItsTime) {
  // Programming can clear bits but not set them. Every 1 in 0x3030 is already a 1 in 0xF0F0, so
  // this program can complete.
  fill(0x20000, 0x20002, 0xF0);  // 0xF0F0
  clock_.nowNs = 1000;
  start_program(0x20000, 0x3030);
  // Busy: DQ7 is the complement of bit 7 of the value, DQ6 toggles. The first read
  // of a poll leaves the clock; the second moves it on to the end.
  uint16_t status = r(0x20000);
  // Bit 7 of 0x3030 is 0, so DQ7 reads as its complement, 1, until the word is done.
  EXPECT_EQ(status & kDq7, 0x80);
  EXPECT_EQ(status & kDq5, 0);
  EXPECT_EQ(clock_.nowNs, 1000u);
  uint16_t again = r(0x20000);
  EXPECT_EQ(again & (kDq7 | kDq5), 0x80);
  EXPECT_NE(again & kDq6, status & kDq6);
  EXPECT_EQ(clock_.nowNs, 1000u + 9000u);
  EXPECT_FALSE(flash().busy());
  EXPECT_EQ(r(0x20000), 0x3030);
  EXPECT_EQ(flash().contents()[0x20000], 0x30);
  EXPECT_EQ(flash().contents()[0x20001], 0x30);
  EXPECT_TRUE(flash().violations().empty());
  // Three command cycles and one data cycle. The fill and the status reads are not counted.
  EXPECT_EQ(flash().writes(), 4u);
}

// Times past the end of the clock's range never come: an operation that would end
// there stays busy, where a sum wrapped around would have ended it at once.
TEST_F(NorFlashTest, AnOperationEndingPastTheClocksRangeNeverEnds) {
  fill(0x20000, 0x20002, 0xF0);
  // A 9000 ns program from here would end at UINT64_MAX + 4000, which wraps to 3999. Compared with
  // the clock, that end would already lie in the past.
  const uint64_t start = UINT64_MAX - 5'000;  // less than a word program from the end
  clock_.nowNs = start;
  start_program(0x20000, 0x3030);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r(0x20000) & (kDq7 | kDq5), 0x80) << i;
  EXPECT_TRUE(flash().busy());
  EXPECT_EQ(flash().contents()[0x20000], 0xF0);
  EXPECT_GE(clock_.nowNs, start);
  // The clock stops at its largest value instead of wrapping, so time cannot run backwards.
  clock_.advance(10'000);
  EXPECT_EQ(clock_.nowNs, UINT64_MAX);
}

TEST_F(NorFlashTest, StatusReadsAnywhereWhileBusyAndArrayChangesOnlyAtTheEnd) {
  NorFlashConfig config;
  config.timing.programNs = 50'000;
  make(config);
  start_program(0x40000, 0x1234);
  EXPECT_EQ(flash().contents()[0x40000], 0xFF);
  // Part of the 50'000 ns is spent here, so the poll below has to jump to the absolute end of the
  // operation, not a full program time on from the current clock.
  clock_.advance(10'000);
  uint16_t status = r(0x3F0000);  // any address in the flash gives status
  EXPECT_EQ(status & kDq7, 0x80);
  EXPECT_EQ(r(0x3F0000) & kDq7, 0x80);
  EXPECT_EQ(clock_.nowNs, 50'000u);
  EXPECT_EQ(r(0x40000), 0x1234);
}

// Going from 0x0F0F to 0x00FF needs bits 4 to 7 to rise, which takes an erase. The part clears
// what it can, leaving 0x0F0F AND 0x00FF = 0x000F, and then keeps giving status until it is reset.
TEST_F(NorFlashTest, ProgramNeedingAOneNeverCompletesAndWaitsForReset) {
  fill(0x20000, 0x20002, 0x0F);  // 0x0F0F
  start_program(0x20000, 0x00FF);
  r(0x20000);
  // The status is taken before the clock jumps. This read therefore still shows DQ5 low although
  // it leaves the clock at the time limit, and the next read is the first to show DQ5 high.
  uint16_t first = r(0x20000);
  EXPECT_EQ(first & kDq5, 0);
  EXPECT_EQ(clock_.nowNs, 200'000u);  // on to the time limit
  uint16_t second = r(0x20000);
  EXPECT_EQ(second & kDq5, kDq5);
  EXPECT_EQ(second & kDq7, 0x00);  // complement of bit 7 of 0x00FF
  EXPECT_NE(first & kDq6, second & kDq6);
  clock_.advance(1'000'000'000);
  uint16_t later = r(0x20000);
  EXPECT_EQ(later & kDq5, kDq5);  // still status, not data
  EXPECT_NE(later & kDq6, second & kDq6);
  w(0, 0xF0);
  EXPECT_EQ(r(0x20000), 0x000F);  // the cells that could be cleared were: old AND new
  EXPECT_TRUE(flash().violations().empty());
  ASSERT_EQ(event_kinds(), (std::vector{FlashEvent::kProgramSectorStart, FlashEvent::kProgramFailed}));
  // The failure carries the time at which the limit was reached, not the time of the later reads
  // or of the reset.
  EXPECT_EQ(events_[1].timeNs, 200'000u);
}

TEST_F(NorFlashTest, EraseStatusTimingAndEvents) {
  fill(0x30000, 0x40000, 0x00);
  clock_.nowNs = 5000;
  // The offset becomes 0x3ABCC, well inside the sector, to show that the erase covers 0x30000 to
  // 0x3FFFF whatever address within it is given.
  start_erase(0x3ABCD & ~1u);  // any address in sector 10
  // The erase window (DQ3 low), then the erase (DQ3 high); each pair of reads
  // moves the clock on to the next change.
  const uint16_t window[2] = {r(0x30000), r(0x30000)};
  EXPECT_EQ(clock_.nowNs, 5000u + 50'000u);
  // A braced list is evaluated from left to right, so the first element is the read that leaves
  // the clock and the second is the one that moves it on.
  const uint16_t erasing[2] = {r(0x30000), r(0x30000)};
  EXPECT_EQ(clock_.nowNs, 5000u + 50'000u + 700'000'000u);
  for (uint16_t status : {window[0], window[1], erasing[0], erasing[1]}) EXPECT_EQ(status & (kDq7 | kDq5), 0);
  EXPECT_EQ(window[0] & kDq3, 0);
  EXPECT_EQ(window[1] & kDq3, 0);
  EXPECT_EQ(erasing[0] & kDq3, kDq3);
  EXPECT_EQ(erasing[1] & kDq3, kDq3);
  EXPECT_EQ(r(0x30000), 0xFFFF);
  for (uint32_t i = 0x30000; i < 0x40000; ++i) ASSERT_EQ(flash().contents()[i], 0xFF) << i;
  EXPECT_EQ(flash().contents()[0x2FFFF], 0xFF);
  EXPECT_EQ(flash().erased_sectors(), std::vector<int>{10});
  ASSERT_EQ(event_kinds(), (std::vector{FlashEvent::kEraseStart, FlashEvent::kEraseDone}));
  EXPECT_EQ(events_[0].timeNs, 5000u);
  // The event reports the start of the sector, not the address the command was written to.
  EXPECT_EQ(events_[0].offset, 0x30000u);
  EXPECT_EQ(events_[1].timeNs, 5000u + 50'000u + 700'000'000u);
  EXPECT_EQ(events_[1].sector, 10);
}

// The limit counts from the close of the erase window, so DQ5 rises at 50'000 ns + 5 s. Unlike a
// program that needs a 1, this erase is merely slow: it goes on past the limit, ends at 50'000 ns
// + 6 s and returns to array data without a reset.
TEST_F(NorFlashTest, EraseThatOutrunsItsLimitTogglesAndRaisesDq5BeforeCompleting) {
  NorFlashConfig config;
  config.timing.eraseNs = 6'000'000'000;  // longer than the 5 s limit
  make(config);
  start_erase(0x20000);
  r(0x20000), r(0x20000);  // the window
  r(0x20000);
  uint16_t a = r(0x20000);
  EXPECT_EQ(clock_.nowNs, 50'000u + 5'000'000'000u);
  uint16_t b0 = r(0x20000);
  uint16_t b = r(0x20000);
  EXPECT_EQ(clock_.nowNs, 50'000u + 6'000'000'000u);
  // An erase is heading for 0xFF, so DQ7, the complement of the final bit, stays 0 until the end.
  EXPECT_EQ(a & (kDq7 | kDq5), 0);
  EXPECT_EQ(b & (kDq7 | kDq5), kDq5);
  EXPECT_EQ(b0 & (kDq7 | kDq5), kDq5);
  EXPECT_NE(b0 & kDq6, b & kDq6);
  EXPECT_EQ(r(0x20000), 0xFFFF);
}

TEST_F(NorFlashTest, WrittenSectorsReappearAfterAnErase) {
  start_program(0x20000, 0x0000), settle_read();
  start_program(0x30000, 0x0000), settle_read();
  start_program(0x20002, 0x0000), settle_read();
  start_erase(0x20000), settle_read();
  start_program(0x20000, 0x1111), settle_read();
  // A sector is listed at its first program since it was last erased. The word at 0x20002 adds
  // nothing because sector 9 is already open, and the program after the erase lists 9 again. Four
  // programs thus give three entries, and as many start events.
  EXPECT_EQ(flash().written_sectors(), (std::vector<int>{9, 10, 9}));
  EXPECT_EQ(flash().erased_sectors(), std::vector<int>{9});
  int starts = 0;
  for (const FlashEvent& e : events_) starts += e.kind == FlashEvent::kProgramSectorStart;
  EXPECT_EQ(starts, 3);
}

// Each case ends on the one cycle the part refuses, so exactly one violation is due however many
// valid cycles came before it. The expected texts show where the unlock cycles go: byte offset
// 0xAAAA for kU1 and 0x5554 for kU2.
TEST_F(NorFlashTest, CyclesThePartRefusesAreViolationsAndReturnItToReadArray) {
  struct Case {
    const char* name;
    std::vector<std::tuple<unsigned, uint32_t, uint32_t>> writes;  // width, offset, value
    std::string expected;                                          // part of the violation text
  } cases[] = {
      {"wrong unlock data", {{16, kU1, 0xAA}, {16, kU2, 0x56}}, "16-bit write of 0x0056 at 0x005554"},
      {"wrong unlock address", {{16, kU1 + 2, 0xAA}}, "0x00AA at 0x00AAAC: not a command start"},
      {"8-bit write", {{8, 0x20001, 0xAA}}, "8-bit write of 0x00AA at 0x020001"},
      {"32-bit write", {{16, kU1, 0xAA}, {32, kU2, 0x55}}, "32-bit write of 0x0055 at 0x005554"},
      {"write in read-array mode", {{16, 0x20000, 0x1234}}, "0x1234 at 0x020000: not a command start"},
      {"unknown command", {{16, kU1, 0xAA}, {16, kU2, 0x55}, {16, kU1, 0x10}}, "not a command after"},
      {"8-bit program data",
       {{16, kU1, 0xAA}, {16, kU2, 0x55}, {16, kU1, 0xA0}, {8, 0x20000, 0x00}},
       "8-bit"},
      {"erase without 0x30",
       {{16, kU1, 0xAA}, {16, kU2, 0x55}, {16, kU1, 0x80}, {16, kU1, 0xAA}, {16, kU2, 0x55}, {16, kU1, 0x50}},
       "not a sector erase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    events_.clear();
    // A time other than zero, so the "777 ns" that must open the violation text can only come from
    // the clock.
    clock_.nowNs = 777;
    for (auto [width, offset, value] : c.writes) flash().write(width, offset, value);
    ASSERT_EQ(flash().violations().size(), 1u);
    EXPECT_NE(flash().violations()[0].find(c.expected), std::string::npos) << flash().violations()[0];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(flash().violations()[0].rfind("777 ns", 0), 0u) << flash().violations()[0];
    ASSERT_EQ(event_kinds(), std::vector{FlashEvent::kViolation});
    EXPECT_EQ(events_[0].text, flash().violations()[0]);
    // Back in read-array mode: nothing was programmed, and a full command works.
    EXPECT_FALSE(flash().busy());
    EXPECT_EQ(r(0x20000), 0xFFFF);
    // A complete command straight after the refusal shows that no half-finished sequence was kept.
    // If one had been, the first unlock cycle would be refused and the violation count would grow.
    start_program(0x20000, 0x0001);
    settle_read();
    EXPECT_EQ(r(0x20000), 0x0001);
    EXPECT_EQ(flash().violations().size(), 1u);
  }
}

TEST_F(NorFlashTest, ResetIsAcceptedAnywhereOutsideABusyOperation) {
  // These are the steps on the way to autoselect and to a sector erase, each stopped short of its
  // last cycle. The longest lacks just the 0x30 that would start the erase.
  const std::vector<std::vector<uint32_t>> prefixes = {
      {}, {0xAA}, {0xAA, 0x55}, {0xAA, 0x55, 0x90}, {0xAA, 0x55, 0x80}, {0xAA, 0x55, 0x80, 0xAA, 0x55}};
  // One address for each position in a sequence: the longest prefix has five values, so the
  // remainder below never wraps round.
  const uint32_t addresses[] = {kU1, kU2, kU1, kU1, kU2};
  for (const auto& prefix : prefixes) {
    for (size_t i = 0; i < prefix.size(); ++i) w(addresses[i % 5], prefix[i]);
    w(0x123456, 0xF0);
    // Without a working reset, the prefix ending in 0x90 would return the maker word here instead
    // of erased cells.
    EXPECT_EQ(r(0), 0xFFFF);
  }
  EXPECT_TRUE(flash().violations().empty());
  EXPECT_TRUE(flash().erased_sectors().empty());
}

TEST_F(NorFlashTest, WritesWhileBusyAreIgnoredViolations) {
  start_program(0x20000, 0x1234);
  w(kU1, 0xAA);  // a new command too early
  // A reset ends a failed operation once DQ5 is up, but not a running one. It is recorded as a
  // violation and the word still gets its value.
  w(0, 0xF0);    // reset before the time limit: the part runs on
  ASSERT_EQ(flash().violations().size(), 2u);
  EXPECT_NE(flash().violations()[0].find("while busy"), std::string::npos);
  EXPECT_NE(flash().violations()[1].find("before the time limit"), std::string::npos);
  EXPECT_TRUE(flash().busy());
  settle_read();
  EXPECT_EQ(r(0x20000), 0x1234);
}

// The lowest 0 of 0x1234 is bit 0, so the word turns into 0x1235. That happens when another
// address is read, not when the program ends, so a poll or a check that stays on the word sees the
// right value.
TEST_F(NorFlashTest, WeakWordLosesItsLowestZeroOnceTheBusMovesOnUntilErased) {
  NorFlashConfig config;
  config.faults = {{FlashFault::kWeak, 0x20010, 1}};
  make(config);
  start_program(0x20010, 0x1234);
  EXPECT_EQ(r(0x20010) & kDq7, 0x80);  // busy
  EXPECT_EQ(r(0x20010) & kDq7, 0x80);
  EXPECT_EQ(r(0x20010), 0x1234);  // polls right
  EXPECT_EQ(r(0x20010), 0x1234);
  EXPECT_EQ(r(0x20012), 0xFFFF);  // elsewhere
  EXPECT_EQ(r(0x20010), 0x1235);  // lowest 0 bit now reads 1
  r(0x3F0000), r(0);
  EXPECT_EQ(r(0x20010), 0x1235);
  start_erase(0x20000);
  settle_read();
  EXPECT_EQ(r(0x20010), 0xFFFF);
  start_program(0x20010, 0x1234);  // only the first programming was weak
  settle_read();
  r(0x20400);
  EXPECT_EQ(r(0x20010), 0x1234);
}

TEST_F(NorFlashTest, WeakWordCountCoversTheFirstNProgrammings) {
  NorFlashConfig config;
  config.faults = {{FlashFault::kWeak, 0x20010, 2}};
  make(config);
  std::vector<uint16_t> seen;
  for (int round = 0; round < 3; ++round) {
    start_erase(0x20000);
    settle_read();
    start_program(0x20010, 0x00F0);
    // Polling stays on the weak word itself, so that the read of 0x20000 below is what lets it go.
    // The cap of 100 reads stops a part that never becomes ready from hanging the loop.
    for (int reads = 0; flash().busy() && reads < 100; ++reads) r(0x20010);
    r(0x20000);
    seen.push_back(r(0x20010));
  }
  // Two weak programmings read back 0x00F0 with bit 0 raised, and the third, with the count of 2
  // used up, holds its value.
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x00F1, 0x00F1, 0x00F0}));
}

// Each failure names the fault switch that made it, so that a run tells which
// fault took effect from the part itself, not by matching failures to places; a
// failure no switch made (a 0 that would have to become 1) names none. Two weak
// switches on one word act on one programming each.
TEST_F(NorFlashTest, FailuresNameTheFaultSwitchThatMadeThem) {
  NorFlashConfig config;
  // The position in this list is the number an event reports: the program failure is 0, the two
  // weak switches 1 and 2, the erase timeout 3. Reordering the list changes the expected values at
  // the end of the test.
  config.faults = {{FlashFault::kProgramFail, 0x20010, 1},
                   {FlashFault::kWeak, 0x20020, 1},
                   {FlashFault::kWeak, 0x20020, 1},
                   {FlashFault::kEraseTimeout, 10, 1},
                   {FlashFault::kProgramTimeout, 0x20030, 1}};  // never programmed
  make(config);
  auto until_dq5_then_reset = [&] {
    // Status can be read at any address while the part is busy or has failed, so offset 0 serves
    // for both a program and an erase. The assertion leaves just this lambda, not the whole test.
    for (int reads = 0; (r(0) & kDq5) == 0; ++reads) ASSERT_LT(reads, 100) << "DQ5 never rises";
    w(0, 0xF0);
  };
  start_program(0x20010, 0x1234);
  settle_read();
  for (int round = 0; round < 2; ++round) {
    // The weak word has to be erased before it is programmed again. This is sector 9, so the erase
    // timeout set for sector 10 is not used up here.
    start_erase(0x20000);
    settle_read();
    start_program(0x20020, 0x1234);
    settle_read();
    r(0x20000);  // the weak word lets go
  }
  start_program(0x20040, 0x0000);
  settle_read();
  // Eight cleared bits would have to rise. No switch names this word, so the failure must carry
  // -1.
  start_program(0x20040, 0x00FF);  // a 0 back to 1
  until_dq5_then_reset();
  start_erase(0x30000);
  until_dq5_then_reset();

  std::vector<std::pair<FlashEvent::Kind, int>> failures;
  for (const FlashEvent& e : events_)
    if (e.kind == FlashEvent::kProgramFailed || e.kind == FlashEvent::kWeakWordFailed ||
        e.kind == FlashEvent::kEraseFailed)
      failures.push_back({e.kind, e.fault});
  EXPECT_EQ(failures, (std::vector<std::pair<FlashEvent::Kind, int>>{{FlashEvent::kProgramFailed, 0},
                                                                     {FlashEvent::kWeakWordFailed, 1},
                                                                     {FlashEvent::kWeakWordFailed, 2},
                                                                     {FlashEvent::kProgramFailed, -1},
                                                                     {FlashEvent::kEraseFailed, 3}}));
}

// What an interrupted operation leaves, for one seed.
struct CutResult {
  uint16_t word;
  std::vector<uint8_t> sector;
};

// Offers two kinds of cut: one set by the number of bus writes, which hits a program right after
// its data cycle, and one made at a chosen clock time, which hits an erase part way through.
class PowerCutTest : public NorFlashTest {
 protected:
  // The two values differ in the bits of 0xC0C0. An interrupted program may leave any of those
  // four bits set or cleared, which allows 16 results, all between 0x3030 and 0xF0F0.
  static constexpr uint16_t kOld = 0xF0F0, kNew = 0x3030;
  CutResult cut_program(uint64_t seed) {
    NorFlashConfig config;
    config.seed = seed;
    config.powerCutAfterWrites = 4;  // right after the data cycle
    make(config);
    fill(0x20100, 0x20102, 0xF0);
    start_program(0x20100, kNew);
    // Joins the two bytes with the low one first, as the flash stores a word. The contents can
    // still be examined after the power is lost.
    return {uint16_t(flash().contents()[0x20100] | flash().contents()[0x20101] << 8), {}};
  }
  // Sector 10, filled with 0x5A5A, cut this long after its erase window closed.
  std::vector<uint8_t> cut_erase_after(uint64_t ns, uint64_t seed) {
    NorFlashConfig config;
    config.seed = seed;
    make(config);
    fill(0x30000, 0x40000, 0x5A);
    start_erase(0x30000);
    // Moving the clock does not touch the cells. The cut that follows works out how far the erase
    // had come by this time.
    clock_.advance(FlashTiming{}.eraseWindowNs + ns);
    flash().cut_power();
    const auto& bytes = flash().contents();
    return std::vector<uint8_t>(bytes.begin() + 0x30000, bytes.begin() + 0x40000);
  }
};

TEST_F(PowerCutTest, InterruptedProgramClearsSomeOfTheBitsDeterministically) {
  std::set<uint16_t> results;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    CutResult a = cut_program(seed);
    EXPECT_TRUE(flash().power_lost());
    EXPECT_EQ(flash().writes(), 4u);
    EXPECT_EQ(a.word & ~kOld, 0) << std::hex << a.word;    // no bit set that was 0
    EXPECT_EQ(a.word & kNew, kNew) << std::hex << a.word;  // no bit cleared that should stay 1
    // A second run with the same seed, on a newly made part, must leave the same word, so that a
    // failing cut can be reproduced from its seed.
    EXPECT_EQ(cut_program(seed).word, a.word);
    results.insert(a.word);
  }
  EXPECT_GT(results.size(), 2u);  // the seed decides, not a fixed rule
}

// The word is still busy, as its limit lies at 200'000 ns, but its cells have settled after 9000
// ns. The cut therefore finds 0x0F0F AND 0x00FF = 0x000F, low byte first, with nothing left to the
// seed.
TEST_F(PowerCutTest, ProgramNeedingAOneHasClearedWhatItCouldOnceAProgramTimeHasPassed) {
  fill(0x20000, 0x20002, 0x0F);  // 0x0F0F
  start_program(0x20000, 0x00FF);
  clock_.advance(20'000);  // past the 9 us, before the time limit
  flash().cut_power();
  EXPECT_EQ(flash().contents()[0x20000], 0x0F);
  EXPECT_EQ(flash().contents()[0x20001], 0x00);
}

// What a cut at each point of a sector erase leaves: the erase first programs the
// words to 0x0000 in address order (the first fifth of its time), then raises them.
TEST_F(PowerCutTest, InterruptedEraseFirstProgramsTheSectorThenRaisesIt) {
  // The preprogramming takes a fifth of 700 ms, that is 140 ms for 32768 words. At 70 ms half of
  // them, 16384, have been reached, and the one word allowed as "other" is the one being
  // programmed at that moment. In the first case all bounds are 0, so every word must still hold
  // 0x5A5A.
  struct Case {
    const char* name;
    uint64_t afterNs;             // from the 0x30
    size_t minErased, maxErased;  // words at 0xFFFF, of 32768
    size_t minZero, maxZero;      // words at 0x0000
    size_t maxOther;              // words that are neither, nor the old 0x5A5A
  } cases[] = {
      {"as the window closes", 0, 0, 0, 0, 0, 0},
      {"a tenth in: half the words at 0x0000", 70'000'000, 0, 0, 16383, 16384, 1},
      {"at the end of the preprogramming", 139'999'000, 0, 0, 32760, 32768, 1},
      {"halfway", 350'000'000, 10'000, 20'000, 10'000, 20'000, 10'000},
      {"near the end: mostly erased", 690'000'000, 30'000, 32'767, 0, 100, 3'000},
  };
  // Carried from one case to the next, so the cases past 140 ms must stay in rising order of time.
  uint64_t lastBits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper adds the erase window itself, so the time of a case counts from the moment the
    // erase proper begins.
    std::vector<uint8_t> sector = cut_erase_after(c.afterNs, 7);
    size_t erased = 0, zero = 0, other = 0, kept = 0;
    uint64_t bits = 0;
    for (size_t i = 0; i < sector.size(); i += 2) {
      const uint16_t v = uint16_t(sector[i] | sector[i + 1] << 8);
      // Counting 1 bits measures progress even in words that are only partly raised, which the
      // word classes below lump together.
      bits += __builtin_popcount(v);
      if (v == 0xFFFF)
        ++erased;
      else if (v == 0x0000)
        ++zero;
      else if (v == 0x5A5A)
        ++kept;
      else
        ++other;
    }
    EXPECT_GE(erased, c.minErased);
    EXPECT_LE(erased, c.maxErased);
    EXPECT_GE(zero, c.minZero);
    EXPECT_LE(zero, c.maxZero);
    EXPECT_LE(other, c.maxOther);
    if (c.afterNs > 140'000'000) {
      EXPECT_EQ(kept, 0u);        // every word went through 0x0000
      EXPECT_GT(bits, lastBits);  // a later cut has raised more cells
      lastBits = bits;
    }
    EXPECT_EQ(flash().contents()[0x2FFFF], 0xFF);  // neighbours untouched
    EXPECT_EQ(flash().contents()[0x40000], 0xFF);
    EXPECT_EQ(cut_erase_after(c.afterNs, 7), sector);  // deterministic
  }
  EXPECT_NE(cut_erase_after(350'000'000, 8), cut_erase_after(350'000'000, 7));  // the seed decides
}

TEST_F(PowerCutTest, FlashIgnoresEverythingAfterTheCut) {
  cut_program(3);
  const std::vector<uint8_t> before = flash().contents();
  start_program(0x20200, 0x0000);
  start_erase(0x20000);
  // An 8-bit write would be a violation on a powered part. Here it must leave no trace, neither in
  // the write count nor in the violations.
  flash().write(8, 0, 0);
  EXPECT_EQ(flash().contents(), before);
  EXPECT_EQ(flash().writes(), 4u);
  EXPECT_TRUE(flash().violations().empty());
}

TEST_F(PowerCutTest, CutAtATimeAfterTheEndKeepsTheCompletedOperation) {
  fill(0x30000, 0x40000, 0x00);
  start_erase(0x30000);
  clock_.advance(400'000'000);
  flash().cut_power();  // mid-erase: a mix
  size_t erased = 0;
  for (uint32_t i = 0x30000; i < 0x40000; ++i) erased += flash().contents()[i] == 0xFF;
  EXPECT_GT(erased, 0u);
  EXPECT_LT(erased, 0x10000u);

  make();
  fill(0x30000, 0x40000, 0x00);
  start_erase(0x30000);
  // Exactly 50'000 ns of window plus 700'000'000 ns of erase. An end equal to the current time
  // counts as reached, so the cut must complete the erase before it takes the power away.
  clock_.advance(700'050'000);  // no read since, but its time has come (window and erase)
  flash().cut_power();
  for (uint32_t i = 0x30000; i < 0x40000; ++i) ASSERT_EQ(flash().contents()[i], 0xFF) << i;
}

// The firmware's flash driver on the model: flash-window accesses reach the flash,
// each costing its bus time; anything else is a fault of the test.
class FlashWindowBus : public board::host::HostBus {
 public:
  FlashWindowBus(NorFlash& flash, SimClock& clock) : flash_(flash), clock_(clock) {}
  uint64_t reads = 0;

  uint8_t read8(uint32_t address) override { return uint8_t(access(address, 8, true, 0)); }
  uint16_t read16(uint32_t address) override { return uint16_t(access(address, 16, true, 0)); }
  uint32_t read32(uint32_t address) override { return access(address, 32, true, 0); }
  void write8(uint32_t address, uint8_t value) override { access(address, 8, false, value); }
  void write16(uint32_t address, uint16_t value) override { access(address, 16, false, value); }
  void write32(uint32_t address, uint32_t value) override { access(address, 32, false, value); }
  [[noreturn]] void wait_forever() override { throw std::logic_error("wait forever"); }
  [[noreturn]] void ram_fault(uint32_t, uint32_t) override { throw std::logic_error("ram fault"); }

 private:
  static constexpr uint64_t kBusNs = 120;
  static constexpr uint64_t kAccessLimit = 10'000'000;  // a poll that never ends is a failure, not a hang
  uint32_t access(uint32_t address, unsigned width, bool read, uint32_t value) {
    // Clearing the offset bits must leave the base address. This works for a window whose size is
    // a power of two and whose base is aligned to that size.
    if ((address & ~(board::kFlashWindowSize - 1)) != board::kFlashBase) {
      throw std::logic_error("access outside the flash window");
    }
    if (++accesses_ > kAccessLimit) throw std::runtime_error("access limit");
    // Time is charged before the access, so an operation that ends within these 120 ns is already
    // complete when the flash answers.
    clock_.advance(kBusNs);
    if (!read) {
      flash_.write(width, address - board::kFlashBase, value);
      return 0;
    }
    ++reads;
    return flash_.read(width, address - board::kFlashBase);
  }
  NorFlash& flash_;
  SimClock& clock_;
  uint64_t accesses_ = 0;
};

class FirmwareDriverTest : public NorFlashTest {
 protected:
  // The order matters. The bus refers to the flash, so it is built after the part is made, and it
  // is installed before the driver identifies the part through it. The command addresses come
  // last, so a test that wants others must set them after this call.
  void make_identified(NorFlashConfig config = {}) {
    make(std::move(config));
    bus_.reset(new FlashWindowBus(flash(), clock_));
    firmware_reset_state();
    board::host::install(bus_.get(), {});
    flash_identify();
    flash_set_command_addresses();
  }
  void SetUp() override { make_identified(); }
  // The bus is installed as a plain pointer while the fixture owns the object, so it is taken out
  // before the fixture destroys it.
  void TearDown() override { board::host::install(nullptr, {}); }
  // The driver takes bus addresses, while the fixture's reads and fills take offsets into the
  // flash. This converts from the second to the first.
  static uint32_t bus(uint32_t offset) { return board::kFlashBase | offset; }

  std::unique_ptr<FlashWindowBus> bus_;
};

TEST_F(FirmwareDriverTest, IdentifiesByTheDeviceWord) {
  EXPECT_EQ(flashStatus, 0);
  EXPECT_EQ(flashDeviceCode, 0x5Fu);
  EXPECT_EQ(flashMakerCode, 0x01u);
  ASSERT_EQ(currentGeometry, &flashDeviceTable[0]);
  EXPECT_TRUE(flash().violations().empty());

  NorFlashConfig other;
  other.deviceWord = 0x22C4;
  make_identified(other);
  EXPECT_EQ(flashStatus, flash_status::kUnknownDevice);
  // The device code is the low byte of the device word: 0xC4 from 0x22C4. It is stored even though
  // the part is not known.
  EXPECT_EQ(flashDeviceCode, 0xC4u);
}

TEST_F(FirmwareDriverTest, ProgramsAndErasesThroughThePoll) {
  // The sector must hold something, because the driver sends no erase command to a blank one, as
  // the end of this test shows.
  fill(0x20000, 0x30000, 0x00);
  const uint64_t start = clock_.nowNs;
  flash_erase_sector(9);
  EXPECT_EQ(flashStatus, 0);
  EXPECT_GE(clock_.nowNs - start, 700'050'000u);  // the window, then the erase
  // The upper bound leaves under a millisecond for bus accesses beyond the erase itself, so a
  // driver that waits much too long also fails.
  EXPECT_LT(clock_.nowNs - start, 701'000'000u);
  EXPECT_EQ(r(0x2FFFE), 0xFFFF);

  bus_->reads = 0;
  EXPECT_EQ(flash_program_word(bus(0x20000), 0xA55A), 0);
  EXPECT_EQ(flash_program_word(bus(0x20002), 0x0001), 0);
  EXPECT_EQ(bus_->reads, 8u);  // per word: two status reads, completion, the check
  EXPECT_EQ(r(0x20000), 0xA55A);
  EXPECT_EQ(r(0x20002), 0x0001);

  const uint64_t writes = flash().writes();
  flash_erase_sector(10);  // blank: no command, two reads of the first word
  EXPECT_EQ(flashStatus, 0);
  EXPECT_EQ(flash().writes(), writes);
  EXPECT_EQ(flash().erased_sectors(), std::vector<int>{9});
  EXPECT_TRUE(flash().violations().empty());
}

// A driver that writes its commands at the datasheet's words 0x555 and 0x2AA.
TEST_F(FirmwareDriverTest, ProgramsWithTheShortCommandAddresses) {
  // Byte offsets are twice the word numbers on a 16-bit bus: 0x555 gives 0xAAA and 0x2AA gives
  // 0x554. The part accepts these as well as the longer 0xAAAA and 0x5554.
  commandAddress1 = bus(0xAAA);
  commandAddress2 = bus(0x554);
  commandAddress3 = bus(0xAAA);
  for (uint32_t offset = 0x20000; offset < 0x20010; offset += 2) {
    EXPECT_EQ(flash_program_word(bus(offset), uint16_t(offset)), 0);
    EXPECT_EQ(r(offset), uint16_t(offset));
  }
  EXPECT_TRUE(flash().violations().empty());
  EXPECT_TRUE(flash().notes().empty());
}

TEST_F(FirmwareDriverTest, ProgramNeedingAOneEndsInTimeoutAndLeavesOldAndNew) {
  fill(0x20000, 0x20002, 0x0F);
  EXPECT_EQ(flash_program_word(bus(0x20000), 0x00FF), flash_status::kProgramTimeout);
  EXPECT_FALSE(flash().busy());
  EXPECT_EQ(r(0x20000), 0x000F);
  EXPECT_TRUE(flash().violations().empty());  // the reset after DQ5 is taken
}

// Each fault gives its own driver code, and only at its first operation.
TEST_F(FirmwareDriverTest, EachFaultGivesItsDriverCode) {
  struct Case {
    const char* fault;
    uint16_t value;  // for the program faults
    FlashStatus code;
    FlashEvent::Kind event;
  } cases[] = {
      {"program-fail@0x20030", 0x1234, flash_status::kProgramFailed, FlashEvent::kProgramFailed},
      {"program-fail@0x20030", 0xBEEF, flash_status::kProgramFailed, FlashEvent::kProgramFailed},
      {"program-fail@0x20030", 0xFFFF, flash_status::kProgramFailed, FlashEvent::kProgramFailed},
      {"program-late-fail@0x20030", 0x1234, flash_status::kProgramLateFailed, FlashEvent::kProgramFailed},
      {"program-late-fail@0x20030", 0xBEEF, flash_status::kProgramLateFailed, FlashEvent::kProgramFailed},
      {"program-timeout@0x20030", 0x1234, flash_status::kProgramTimeout, FlashEvent::kProgramFailed},
      {"program-timeout@0x20030", 0xBEEF, flash_status::kProgramTimeout, FlashEvent::kProgramFailed},
      {"erase-fail@9", 0, flash_status::kEraseFailed, FlashEvent::kEraseFailed},
      {"erase-late-fail@9", 0, flash_status::kEraseLateFailed, FlashEvent::kEraseFailed},
      {"erase-timeout@9", 0, flash_status::kEraseTimeout, FlashEvent::kEraseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " value " + std::to_string(c.value));
    std::string error;
    auto fault = parse_flash_fault(c.fault, &error);
    ASSERT_TRUE(fault) << error;
    NorFlashConfig config;
    config.faults = {*fault};
    make_identified(config);
    // Relies on the program kinds being declared ahead of the erase kinds in the enumeration.
    const bool erase = fault->kind >= FlashFault::kEraseFail;
    // An erase needs sectors that are not blank, or the driver would skip it, and a program needs
    // erased cells, so that any value can be written. The range covers sectors 9 and 10.
    fill(0x20000, 0x40000, erase ? 0x00 : 0xFF);

    // Elsewhere the flash works.
    if (erase) {
      flash_erase_sector(10);
      EXPECT_EQ(flashStatus, 0);
    } else {
      EXPECT_EQ(flash_program_word(bus(0x20032), c.value), 0);
    }
    // Drops what the operation elsewhere recorded, so that the last event must come from the
    // faulty one.
    events_.clear();
    if (erase) {
      flash_erase_sector(9);
      EXPECT_EQ(flashStatus, c.code);
    } else {
      EXPECT_EQ(flash_program_word(bus(0x20030), c.value), c.code);
    }
    EXPECT_FALSE(flash().busy());
    EXPECT_TRUE(flash().violations().empty()) << flash().violations()[0];
    // The fallback keeps back() from being called on an empty list. No case expects a violation,
    // so a missing event fails the comparison.
    ASSERT_EQ(events_.empty() ? FlashEvent::kViolation : events_.back().kind, c.event);
    if (c.code == flash_status::kProgramFailed || c.code == flash_status::kProgramLateFailed) {
      const uint16_t left = r(0x20030);  // wrong, but not in bit 7
      EXPECT_NE(left, c.value);
      // With bit 7 right, polling DQ7 cannot reveal the error, and the driver has to find it by
      // other means. The values cover both states of the bit: 0 in 0x1234 and 1 in 0xBEEF.
      EXPECT_EQ(left & 0x80, c.value & 0x80);
    }

    // The fault has been used up: the same place works the next time.
    fill(0x20000, 0x30000, 0x00);
    flashStatus = 0;  // the erase polls only after a clean status
    flash_erase_sector(9);
    EXPECT_EQ(flashStatus, 0);
    EXPECT_EQ(flash_program_word(bus(0x20030), c.value), 0);
    EXPECT_EQ(r(0x20030), c.value);
  }
}

TEST_F(FirmwareDriverTest, WeakWordPollsRightAndReadsBackWrongAfterTheNextWord) {
  NorFlashConfig config;
  config.faults = {*parse_flash_fault("weak@0x20004", nullptr)};
  make_identified(config);
  for (uint32_t offset = 0x20000; offset < 0x20008; offset += 2) {
    // Every call succeeds, even at 0x20004, because the driver's own check still reads the word
    // before the bus moves on. The damage, bit 0 of 0x8000 raised to give 0x8001, appears once the
    // next word is handled.
    EXPECT_EQ(flash_program_word(bus(offset), 0x8000), 0) << std::hex << offset;
  }
  EXPECT_EQ(r(0x20002), 0x8000);
  EXPECT_EQ(r(0x20004), 0x8001);
  flash_erase_sector(9);
  EXPECT_EQ(flashStatus, 0);
  for (uint32_t offset = 0x20000; offset < 0x20008; offset += 2) {
    EXPECT_EQ(flash_program_word(bus(offset), 0x8000), 0);
  }
  // The switch covers one programming, so after an erase the same word keeps its value.
  EXPECT_EQ(r(0x20004), 0x8000);
  EXPECT_TRUE(flash().violations().empty());
}

// Places are decimal or hexadecimal with either case of the prefix: 131120 is 0x20030, and 0x46 is
// sector 70, the last one. Program and weak faults take a byte offset, erase faults a sector
// number. The count is 1 unless a weak fault gives its own.
TEST(FlashFaultParse, AcceptsTheKindsAndPlaces) {
  struct Case {
    const char* text;
    FlashFault::Kind kind;
    uint32_t where;
    uint32_t count;
  } cases[] = {
      {"program-fail@0x20030", FlashFault::kProgramFail, 0x20030, 1},
      {"program-late-fail@131120", FlashFault::kProgramLateFail, 131120, 1},
      {"program-timeout@0X3FFFFE", FlashFault::kProgramTimeout, 0x3FFFFE, 1},
      {"erase-fail@0", FlashFault::kEraseFail, 0, 1},
      {"erase-late-fail@0x46", FlashFault::kEraseLateFail, 70, 1},
      {"erase-timeout@12", FlashFault::kEraseTimeout, 12, 1},
      {"weak@0x20000", FlashFault::kWeak, 0x20000, 1},
      {"weak@0x20000:3", FlashFault::kWeak, 0x20000, 3},
  };
  for (const Case& c : cases) {
    std::string error;
    auto fault = parse_flash_fault(c.text, &error);
    ASSERT_TRUE(fault) << c.text << ": " << error;
    EXPECT_EQ(fault->kind, c.kind) << c.text;
    EXPECT_EQ(fault->where, c.where) << c.text;
    EXPECT_EQ(fault->count, c.count) << c.text;
  }
}

// The bad texts include an odd offset, a place just past the flash or its last sector, stray
// characters after a number, a count on a fault that takes none and a count of 0. 0x100000000 must
// be refused as too large: cut to 32 bits it would become 0, a valid sector.
TEST(FlashFaultParse, RejectsMalformedTextWithAReason) {
  const char* bad[] = {"",
                       "program-fail",
                       "program-fail@",
                       "burn@0x20000",
                       "program-fail@0x20031",
                       "program-fail@0x400000",
                       "program-fail@0x",
                       "program-fail@12ab",
                       "program-fail@-2",
                       "program-fail@0x20000:2",
                       "erase-fail@71",
                       "erase-timeout@0x100000000",
                       "weak@0x20000:0",
                       "weak@0x20000:",
                       "weak@0x20000:x"};
  for (const char* text : bad) {
    // A new string for each text, so that a reason left from the one before cannot hide a missing
    // one.
    std::string error;
    EXPECT_FALSE(parse_flash_fault(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The caller may pass no string for the reason. The text is still refused.
  EXPECT_FALSE(parse_flash_fault("nothing", nullptr));
}

}  // namespace
}  // namespace sim
