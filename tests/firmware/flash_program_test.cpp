/*
 * Checks the programming, erasing and polling of the flash by comparing the exact bus accesses and
 * the resulting status codes. flash_program_word and flash_erase_sector send their command writes
 * and then wait on the same polling rules that the FlashPoll cases test directly through
 * flash_poll. They share flashStatus, the command addresses and, for erasing, currentGeometry, so
 * a test sets up the ones it needs before the call. Scripted reads play the part of the chip's
 * status and data.
 */
#include "flash/flash_program.h"

#include <gtest/gtest.h>

#include "flash/flash_geometry.h"
#include "scripted_bus.h"

using namespace test;

namespace {

constexpr uint32_t kFlash = 0x50000000;
// Expected as the last access after each failed poll, and absent after a successful one.
const BusAccess kResetWrite = W16(kFlash, 0xF0);

// A bus whose flash reads all 0xFFFF unless scripted, with the device identified.
struct ErasedFlash : ScriptedBus {
  // Stands in for flash_identify: erasing needs the sector map and the command addresses, and
  // nothing else here sets them.
  ErasedFlash() {
    fallback = [](unsigned, uint32_t address) -> uint32_t { return (address >> 28) == 5 ? 0xFFFF : 0; };
    currentGeometry = &flashDeviceTable[0];
    flash_set_command_addresses();
  }
};

// The end is exclusive and the step is 2, one 16-bit word; 0x2000 bytes give 4096 reads.
std::vector<BusAccess> reads_of(uint32_t first, uint32_t end, uint16_t value) {
  std::vector<BusAccess> out;
  for (uint32_t a = first; a < end; a += 2) out.push_back(R16(a, value));
  return out;
}

TEST(FlashProgramWord, FourCommandWritesThenThePoll) {
  ScriptedBus bus;
  flash_set_command_addresses();
  flashStatus = 26;  // an earlier code does not matter; every call sets its own
  // Two reads are needed: the first shows by bit 7 that the chip is done, the second is compared
  // as a whole word.
  bus.script(0x50020004, {0x1234, 0x1234});
  EXPECT_EQ(flash_program_word(0x50020004, 0x1234), 0);
  EXPECT_EQ(flashStatus, 0);
  EXPECT_EQ(bus.log, (std::vector<BusAccess>{W16(0x5000AAAA, 0xAA), W16(0x50005554, 0x55),
                                             W16(0x5000AAAA, 0xA0), W16(0x50020004, 0x1234),
                                             R16(0x50020004, 0x1234), R16(0x50020004, 0x1234)}));
}

TEST(FlashProgramWord, FailureIsStoredAndReturned) {
  ScriptedBus bus;
  flash_set_command_addresses();
  // Bit 7 of 0x0000 already matches, so the wait ends at once; the second read, 0x0001, differs
  // from the expected word and gives 19.
  bus.script(0x50000010, {0x0000, 0x0001});
  EXPECT_EQ(flash_program_word(0x50000010, 0x0000), 19);
  EXPECT_EQ(flashStatus, 19);
  EXPECT_EQ(bus.log.back(), kResetWrite);
}

TEST(FlashEraseSector, ReadsTheWholeSectorThenSixCommandWrites) {
  ErasedFlash bus;
  // Sector 9: 0x20000 up to 0x30000; only its last word is programmed.
  bus.script(0x5002FFFE, {0x1234});
  flash_erase_sector(9);
  EXPECT_EQ(flashStatus, 0);

  std::vector<BusAccess> expected = reads_of(0x50020000, 0x5002FFFE, 0xFFFF);
  expected.push_back(R16(0x5002FFFE, 0x1234));
  for (const BusAccess& w : {W16(0x5000AAAA, 0xAA), W16(0x50005554, 0x55), W16(0x5000AAAA, 0x80),
                             W16(0x5000AAAA, 0xAA), W16(0x50005554, 0x55), W16(0x50020000, 0x30)}) {
    expected.push_back(w);
  }
  expected.push_back(R16(0x50020000, 0xFFFF));
  expected.push_back(R16(0x50020000, 0xFFFF));
  EXPECT_EQ(bus.log, expected);
}

TEST(FlashEraseSector, StopsTheBlankCheckAtTheFirstProgrammedWord) {
  ErasedFlash bus;
  bus.script(0x50000004, {0x00FF});
  // The blank check takes 0xFFFF. In the poll, 0x0000 means busy, 0x0020 raises bit 5 with bit 7
  // still clear, and the extra read 0x0000 confirms the timeout, status 24.
  bus.script(0x50000000, {0xFFFF, 0x0000, 0x0020, 0x0000});  // blank check, then a timed-out poll
  flash_erase_sector(0);
  EXPECT_EQ(flashStatus, 24);
  // Three blank-check reads, six command writes, three poll reads and the reset write. Entry 8 is
  // therefore the last command write, the one that names the sector.
  EXPECT_EQ(bus.log.size(), 3u + 6u + 3u + 1u);
  EXPECT_EQ(bus.log[2], R16(0x50000004, 0x00FF));
  EXPECT_EQ(bus.log[8], W16(0x50000000, 0x30));
  EXPECT_EQ(bus.log.back(), kResetWrite);
}

TEST(FlashEraseSector, BlankSectorGetsNoCommand) {
  ErasedFlash bus;
  flash_erase_sector(7);  // 0xE000 up to 0x10000
  EXPECT_EQ(flashStatus, 0);
  std::vector<BusAccess> expected = reads_of(0x5000E000, 0x50010000, 0xFFFF);
  // The poll runs even though no erase was sent, and it passes at once because the sector already
  // reads 0xFFFF.
  expected.push_back(R16(0x5000E000, 0xFFFF));
  expected.push_back(R16(0x5000E000, 0xFFFF));
  EXPECT_EQ(bus.log, expected);
}

TEST(FlashEraseSector, EarlierFailureCodeIsKeptWithoutPoll) {
  ErasedFlash bus;
  // Unlike flash_program_word, the erase does not clear an old code. A nonzero status survives and
  // the poll is skipped, so clear flashStatus before relying on the result.
  flashStatus = 19;
  flash_erase_sector(0);
  EXPECT_EQ(flashStatus, 19);
  EXPECT_EQ(bus.log, reads_of(0x50000000, 0x50002000, 0xFFFF));
}

TEST(FlashEraseSector, SectorOutsideTheMapTouchesNothing) {
  // The map has 71 sectors, so 70 is the last valid index. The range check has to come before the
  // map is used and before the first bus access.
  for (int32_t index : {-1, 71, INT32_MIN}) {
    ErasedFlash bus;
    flash_erase_sector(index);
    EXPECT_EQ(flashStatus, 26) << index;
    EXPECT_TRUE(bus.log.empty()) << index;
  }
}

struct PollCase {
  const char* name;
  // 0 polls for programming, 1 and 2 for erasing; the other values tested return 0 without a read.
  int32_t operation;
  uint16_t expected;
  std::vector<uint32_t> reads;  // every read the poll makes, in order
  bool reset;
  FlashStatus status;
  friend void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }
};

class FlashPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(FlashPoll, ReadsResetAndResult) {
  const PollCase& c = GetParam();
  constexpr uint32_t kAddress = 0x50020010;
  ScriptedBus bus;
  // A read beyond the scripted ones would return 0xDEAD and show up in the log, so the case fixes
  // the exact number of reads.
  bus.fallback = [](unsigned, uint32_t) -> uint32_t { return 0xDEAD; };
  bus.script(kAddress, c.reads);
  EXPECT_EQ(flash_poll(c.operation, kAddress, c.expected), c.status);

  std::vector<BusAccess> log;
  for (uint32_t v : c.reads) log.push_back(R16(kAddress, v));
  if (c.reset) log.push_back(kResetWrite);
  EXPECT_EQ(bus.log, log);
}

// Builds a read list with a long busy phase, such as 500 times 0x0080 and then the final reads.
std::vector<uint32_t> busy_then(int busyReads, uint32_t busy, std::vector<uint32_t> tail) {
  std::vector<uint32_t> reads(busyReads, busy);
  reads.insert(reads.end(), tail.begin(), tail.end());
  return reads;
}

// A read whose bit 7 matches the expected word ends the wait, even with bit 5 set, and the next
// read must equal the whole word: otherwise 19 for programming, 22 for erasing. If bit 7 is wrong
// and bit 5 is set, one more read decides: still wrong gives 21 or 24, right leads to a last
// comparison that gives 20 or 23. For 0x1234, the reads 0x00A0, 0x0034, 0x1230 end in 20.
INSTANTIATE_TEST_SUITE_P(
    Paths, FlashPoll,
    ::testing::Values(
        // Program, expected bit 7 clear (0x1234) or set (0x80A5).
        PollCase{"ProgramDoneAtOnce", 0, 0x1234, {0x1234, 0x1234}, false, 0},
        PollCase{"ProgramDoneWrongWord", 0, 0x1234, {0x1234, 0x1235}, true, 19},
        PollCase{"ProgramBit7OnlyDecides", 0, 0x1234, {0x0000, 0x1234}, false, 0},
        PollCase{"ProgramDoneWithBit5", 0, 0x1234, {0x0020, 0x1234}, false, 0},
        PollCase{"ProgramBusyThenDone", 0, 0x1234, busy_then(500, 0x0080, {0x0000, 0x1234}), false, 0},
        PollCase{"ProgramBusyExpectedBit7Set", 0, 0x80A5, busy_then(3, 0x0005, {0x0080, 0x80A5}), false, 0},
        PollCase{"ProgramTimeout", 0, 0x1234, {0x00A0, 0x0080}, true, 21},
        PollCase{"ProgramBusyThenTimeout", 0, 0x80A5, {0x0005, 0x0025, 0x007F}, true, 21},
        PollCase{"ProgramLateDone", 0, 0x1234, {0x00A0, 0x0000, 0x1234}, false, 0},
        PollCase{"ProgramLateWrongWord", 0, 0x1234, {0x00A0, 0x0034, 0x1230}, true, 20},
        PollCase{"ProgramLateWrongWordBit7Set", 0, 0x80A5, {0x0020, 0x0080, 0x80A4}, true, 20},
        // Erase: bit 7 reads 1 when done; the word must be 0xFFFF.
        PollCase{"EraseDoneAtOnce", 2, 0xFFFF, {0xFFFF, 0xFFFF}, false, 0},
        PollCase{"EraseDoneWithBit5", 2, 0xFFFF, {0x00A0, 0xFFFF}, false, 0},
        PollCase{"EraseDoneWrongWord", 2, 0xFFFF, {0x0080, 0xFF7F}, true, 22},
        PollCase{"EraseBusyThenDone", 2, 0xFFFF, busy_then(500, 0x004F, {0x00A0, 0xFFFF}), false, 0},
        PollCase{"EraseTimeout", 2, 0xFFFF, {0x0020, 0x007F}, true, 24},
        PollCase{"EraseLateDone", 2, 0xFFFF, {0x0020, 0x0080, 0xFFFF}, false, 0},
        PollCase{"EraseLateWrongWord", 2, 0xFFFF, {0x0060, 0x00FF, 0xFFFE}, true, 23},
        PollCase{"OperationOneIsErase", 1, 0xFFFF, {0x0020, 0x0000}, true, 24},
        PollCase{"OperationOneLateWrongWord", 1, 0xFFFF, {0x0020, 0x0080, 0x0000}, true, 23},
        // Any other operation does not look at the flash.
        PollCase{"OperationThree", 3, 0x1234, {}, false, 0},
        PollCase{"OperationMinusOne", -1, 0xFFFF, {}, false, 0}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.name; });

TEST(FlashPollWait, HasNoIterationLimit) {
  ScriptedBus bus;
  bus.fallback = [](unsigned, uint32_t) -> uint32_t { return 0x0080; };  // bit 7 wrong, bit 5 clear
  // The poll has no counter of its own. It leaves the loop only when bit 7 matches or bit 5 rises,
  // so this limit is what ends the test.
  bus.accessLimit = 100000;
  EXPECT_EQ(run_until_stopped([] { flash_poll(0, 0x50000100, 0x0000); }), "limit");
  EXPECT_EQ(bus.log.size(), 100000u);
  EXPECT_EQ(bus.accesses_at(0x50000100, 0x50000100).size(), 100000u);
}

}  // namespace
