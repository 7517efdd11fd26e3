// The board's bus: device dispatch, the serial ports and the timer on the
// simulated clock, the registers of the loader's set-up, and the end of a run.
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "sim/elf_program.h"
#include "sim/loader.h"
#include "sim/text_format.h"
#include "update_image.h"

namespace {

using sim::Board;
using sim::Outcome;

struct Stopped {};

// A board whose stop handler throws, as the host engine's does.
struct BoardBench {
  explicit BoardBench(sim::RunOptions options = {}) : board(options) {
    board.set_stop_handler([] { throw Stopped{}; });
  }
  Board board;
};

TEST(BoardBus, AnAccessNoDeviceAnswersIsABusError) {
  struct Case {
    bool write;
    unsigned width;
    uint32_t address;
    const char* details;
  };
  const Case cases[] = {
      {false, 32, 0x12345678, "read32 at 0x12345678"}, {true, 16, 0x60000010, "write16 at 0x60000010"},
      {false, 8, 0x50400000, "read8 at 0x50400000"},   {true, 32, 0x04000000, "write32 at 0x04000000"},
      {false, 32, 0x03FFFFFE, "read32 at 0x03FFFFFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details);
    BoardBench b;
    if (c.write) {
      EXPECT_THROW(b.board.write(c.width, c.address, 0), Stopped);
    } else {
      EXPECT_THROW(b.board.read(c.width, c.address), Stopped);
    }
    sim::RunResult r = b.board.finish();
    EXPECT_EQ(r.outcome, Outcome::kBusError);
    EXPECT_EQ(r.details, c.details);
    EXPECT_EQ(std::get<sim::RunEnded>(r.events.back().what).text, std::string("bus-error: ") + c.details);
  }
}

TEST(BoardBus, AfterTheEndAccessesAreIgnored) {
  sim::RunOptions options;
  Board board(options);
  int stops = 0;
  board.set_stop_handler([&] { ++stops; });  // an emulator's handler returns
  board.read(32, 0x12345678);
  EXPECT_TRUE(board.ended());
  EXPECT_EQ(board.read(32, 0x900001E0), 0u);
  board.write(8, 0x90300010, 'x');
  board.end_run(Outcome::kTimeout);
  sim::RunResult r = board.finish();
  EXPECT_EQ(r.outcome, Outcome::kBusError) << "the first end counts";
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(stops, 2);
}

TEST(BoardBus, DeviceRegionsCoverEveryRegister) {
  for (uint32_t a : {0x50000000u, 0x503FFFFEu, 0x60000008u, 0x60000052u, 0x900001E0u, 0x90200048u,
                     0x90300010u, 0x90600034u, 0x90600120u, 0xA0900084u, 0xA0900188u}) {
    EXPECT_TRUE(Board::is_device(a)) << std::hex << a;
  }
  for (uint32_t a : {0x00000000u, 0x01000000u, 0x50400000u, 0x90100000u, 0xA0A00000u}) {
    EXPECT_FALSE(Board::is_device(a)) << std::hex << a;
  }
  for (const sim::DeviceRegion& r : Board::device_regions()) {
    EXPECT_EQ(r.base % 0x1000, 0u);
    EXPECT_EQ(r.size % 0x1000, 0u);
  }
}

TEST(BoardBus, RamIsAnsweredThroughTheBusToo) {
  BoardBench b;
  b.board.write(32, 0x00780000, 0x11223344);
  EXPECT_EQ(b.board.ram()[0x780000], 0x44);
  EXPECT_EQ(b.board.read(16, 0x00780002), 0x1122u);
  EXPECT_EQ(b.board.read(8, 0x03FFFFFF), 0u);
}

TEST(BoardBus, LoaderRegistersHoldTheirSetUp) {
  sim::RunOptions options;
  options.handover = 0x1234ABCD;
  options.gpio[1] = 0x0000F0F0;
  BoardBench b(options);
  EXPECT_EQ(b.board.read(32, 0x900001E0), 0x1234ABCDu);
  EXPECT_EQ(b.board.read(32, 0x90600034), 0x0000F0F0u);
  b.board.write(32, 0x90600034, 0x00007070);  // pin 47 low
  EXPECT_EQ(b.board.read(32, 0x90600034), 0x00007070u);
  EXPECT_EQ(b.board.read(32, 0x90600030), 0xFFFFFFFFu);
  sim::RunResult r = b.board.finish();
  EXPECT_TRUE(r.protocolViolations.empty());
  ASSERT_EQ(r.events.size(), 1u);
  ASSERT_TRUE(r.events[0].is<sim::GpioWrite>());
  EXPECT_EQ(std::get<sim::GpioWrite>(r.events[0].what).address, 0x90600034u);
}

// A debugger's reads: each byte of the registers whose reading changes nothing, a
// refusal with the reason elsewhere, and no access counted, no time taken.
TEST(BoardBus, PeekReadsWhatChangesNothingAndSaysWhyElsewhere) {
  sim::RunOptions options;
  options.handover = 0x1234ABCD;
  options.gpio[2] = 0x00C0FFEE;
  options.resetControl = 0x00000093;
  BoardBench b(options);
  b.board.ram()[0x10] = 0x5A;
  struct Case {
    uint32_t address;
    int byte;            // -1: refused
    const char* reason;  // the start of the refusal
  };
  const Case cases[] = {
      {0x00000010, 0x5A, ""},
      {0x50000000, 0xFF, ""},
      {0x900001E0, 0xCD, ""},
      {0x900001E3, 0x12, ""},
      {0x90600122, 0xC0, ""},
      {0xA0900188, 0x93, ""},
      {0xA0900087, 0xFF, ""},  // the timer's count, from 0xFFFFFFFF
      {0x90300008, 0x08, ""},  // the console's status: ready
      {0x90300010, -1, "no register answers reads at 0x90300010"},
      {0x90600040, -1, "no register answers reads at 0x90600040"},
      {0x12345678, -1, "no register answers reads at 0x12345678"},
      {0x60000008, -1, "reading the panel at 0x60000008 would move"},
      {0x60000000, -1, "reading the panel at 0x60000000 would move"},
      {0x60000FFF, -1, "reading the panel at 0x60000FFF would move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    uint8_t byte = 0;
    std::string why;
    EXPECT_EQ(b.board.peek(c.address, &byte, &why), c.byte >= 0) << why;
    if (c.byte >= 0) {
      EXPECT_EQ(byte, c.byte);
    } else {
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
  }
  b.board.write(16, 0x50000AAA, 0xAA);  // autoselect: the flash answers with codes, not the array
  b.board.write(16, 0x50000554, 0x55);
  b.board.write(16, 0x50000AAA, 0x90);
  const uint64_t before = b.board.clock().nowNs;
  const uint64_t accesses = b.board.accesses().total();
  uint8_t byte = 0;
  std::string why;
  EXPECT_FALSE(b.board.peek(0x50000002, &byte, &why));
  EXPECT_NE(why.find("would return status and move it on"), std::string::npos) << why;
  EXPECT_EQ(b.board.clock().nowNs, before);
  EXPECT_EQ(b.board.accesses().total(), accesses);
}

TEST(BoardBus, WrongWidthsAreProtocolViolations) {
  BoardBench b;
  b.board.read(16, 0xA0900084);
  b.board.write(32, 0x90300010, 'a');
  b.board.write(32, 0x60000008, 0x1F80);
  b.board.write(32, 0x900001E0, 1);
  sim::RunResult r = b.board.finish();
  ASSERT_EQ(r.protocolViolations.size(), 4u);
  EXPECT_EQ(r.protocolViolations[0].text,
            "16-bit access to the timer count register at 0xA0900084 (the register is 32 bits wide)");
  EXPECT_EQ(r.protocolViolations[3].text, "hand-over word written 0x00000001");
}

TEST(BoardBus, ResetTakesTheTwoWritesOfTheResetSequence) {
  sim::RunOptions options;
  options.resetControl = 0xABCD1234;
  BoardBench b(options);
  uint32_t v = b.board.read(32, 0xA0900188) & 0xFFFF0000;
  b.board.write(32, 0xA0900188, 0xABCD8093);  // bit 15 before the function is selected: nothing
  EXPECT_FALSE(b.board.ended());
  b.board.write(32, 0xA0900188, v | 0x0093);
  EXPECT_FALSE(b.board.ended());
  EXPECT_THROW(b.board.write(32, 0xA0900188, v | 0x8093), Stopped);
  sim::RunResult r = b.board.finish();
  EXPECT_EQ(r.outcome, Outcome::kReset);
  EXPECT_EQ(r.details, "reset control 0xABCD8093");
}

// A command cycle the flash decodes although it is not as the datasheet writes it
// is a note of the run, not a violation.
TEST(BoardBus, FlashCyclesThePartIgnoresPartOfAreNotes) {
  BoardBench b;
  b.board.write(16, 0x5010AAAA, 0xFFAA);  // A16 set, DQ15 to DQ8 set
  b.board.write(16, 0x50005554, 0x0055);
  b.board.write(16, 0x5000AAAA, 0x00F0);
  sim::RunResult r = b.board.finish();
  EXPECT_TRUE(r.protocolViolations.empty());
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_NE(r.notes[0].find("DQ15 to DQ8"), std::string::npos) << r.notes[0];
  EXPECT_NE(r.notes[1].find("A10 to A0"), std::string::npos) << r.notes[1];
  // Each is an event as well, when it happens, for the live view and the trace.
  std::vector<std::string> told;
  for (const sim::Event& e : r.events)
    if (const auto* note = e.as<sim::FlashNote>()) told.push_back(note->text);
  ASSERT_EQ(told.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(r.notes[i].find(told[i]), std::string::npos) << told[i];
}

// With signals on, the busy line tells an erase from a program, and a suspended
// erase from one that has ended, as the profile of a run needs.
TEST(BoardBus, FlashBusyLineSaysWhichOperationAndWhyItEnds) {
  sim::RunOptions options;
  options.traceSignals = true;
  std::vector<sim::FlashBusy> seen;
  options.onEvent = [&](const sim::Event& e) {
    if (const auto* busy = e.as<sim::FlashBusy>()) seen.push_back(*busy);
  };
  BoardBench b(options);
  auto w = [&](uint32_t offset, uint16_t value) { b.board.write(16, 0x50000000 + offset, value); };
  auto unlock = [&](uint16_t command) { w(0xAAA, 0xAA), w(0x554, 0x55), w(0xAAA, command); };
  unlock(0x80);
  w(0xAAA, 0xAA), w(0x554, 0x55), w(0x20000, 0x30);  // sector erase of 0x20000
  b.board.clock().advance(2'000'000);
  w(0, 0xB0);  // suspend
  b.board.clock().advance(100'000);
  b.board.read(16, 0x50020000);
  unlock(0xA0);
  w(0x50000, 0x4321);  // a program in another sector while the erase is suspended
  b.board.clock().advance(100'000);
  b.board.read(16, 0x50050000);
  w(0, 0x30);  // resume
  b.board.clock().advance(800'000'000);
  b.board.read(16, 0x50020000);
  const std::vector<sim::FlashBusy> expected = {
      {true, true, false},                         // the erase begins
      {false, false, true},                        // suspended
      {true, false, false},                        // the program
      {false, false, false}, {true, true, false},  // resumed
      {false, false, false},
  };
  EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------------------
// Serial ports and timer on the simulated clock
// ---------------------------------------------------------------------------

// A holding register in front of the shift register: a byte written to an idle port
// moves on at once, so the port takes a second one straight away; the third waits
// until the first has left the line.
TEST(SerialPorts, EachByteTakesItsTenBitTimesBehindAHoldingRegister) {
  struct Case {
    uint32_t baud;
    uint64_t byteNs;
  };
  for (const Case& c : {Case{115200, 86806}, Case{9600, 1041667}}) {
    SCOPED_TRACE(c.baud);
    sim::RunOptions options;
    options.serialBaud = c.baud;
    options.costs.serialNs = 10;
    BoardBench b(options);
    sim::SerialPort& port = b.board.console();
    EXPECT_EQ(b.board.read(32, 0x90300008) & 0x08, 0x08u);
    b.board.write(8, 0x90300010, 'O');
    const uint64_t first = b.board.clock().nowNs;  // the byte starts once its write is made
    EXPECT_EQ(b.board.read(32, 0x90300008) & 0x08, 0x08u) << "the holding register is empty again";
    b.board.write(8, 0x90300010, 'K');
    EXPECT_EQ(b.board.read(32, 0x90300008) & 0x08, 0u) << "both registers hold a byte";
    // The poll moved the clock on to the end of the first byte: the next reading is ready.
    EXPECT_EQ(b.board.clock().nowNs, first + c.byteNs);
    EXPECT_EQ(b.board.read(32, 0x90300008) & 0x08, 0x08u);
    b.board.write(8, 0x90300010, '.');
    EXPECT_FALSE(port.idle());
    b.board.clock().nowNs = first + 3 * c.byteNs - 1;
    EXPECT_FALSE(port.idle());
    b.board.clock().nowNs = first + 3 * c.byteNs;
    EXPECT_TRUE(port.idle()) << "three bytes, one after the other on the line";
    EXPECT_EQ(b.board.read(32, 0x90200048) & 0x08, 0x08u) << "the mirror port is idle";
    b.board.write(8, 0x90200050, '!');
    sim::RunResult r = b.board.finish();
    EXPECT_EQ(r.console, "OK.");
    EXPECT_EQ(r.mirror, "!");
    EXPECT_TRUE(r.protocolViolations.empty());
  }
}

TEST(SerialPorts, AByteWhenBothRegistersAreFullIsAViolation) {
  BoardBench b;
  b.board.write(8, 0x90300010, 'a');
  b.board.write(8, 0x90300010, 'b');
  b.board.write(8, 0x90300010, 'c');
  sim::RunResult r = b.board.finish();
  EXPECT_EQ(r.console, "abc");
  ASSERT_EQ(r.protocolViolations.size(), 1u);
  EXPECT_EQ(r.protocolViolations[0].text, "serial port 0: byte 0x63 written while the port was not ready");
}

TEST(Timer, CountsDownOneTickPerReadingAndWraps) {
  sim::RunOptions options;
  options.timerStart = 2;
  BoardBench b(options);
  std::vector<uint32_t> counts;
  for (int i = 0; i < 5; ++i) counts.push_back(b.board.read(32, 0xA0900084));
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 1, 0, 0xFFFFFFFF, 0xFFFFFFFE}));
}

TEST(Timer, FollowsTheClockAtItsTickRate) {
  BoardBench b;
  uint32_t first = b.board.read(32, 0xA0900084);
  // A second of board time elsewhere (a flash erase, say).
  b.board.clock().advance(1'000'000'000);
  uint32_t later = b.board.read(32, 0xA0900084);
  // The first reading moved the clock on by its one tick.
  EXPECT_EQ(first - later, 1 + 2'447'860u);
  // A million readings in a row stand for a million ticks.
  uint64_t start = b.board.clock().nowNs;
  uint32_t before = later;
  for (int i = 0; i < 1'000'000; ++i) later = b.board.read(32, 0xA0900084);
  EXPECT_EQ(before - later, 1'000'000u);
  uint64_t elapsed = b.board.clock().nowNs - start;
  EXPECT_GE(elapsed, 408'000'000u);
  EXPECT_LE(elapsed, 409'000'000u);
}

TEST(Timer, BudgetEndsARunThatPollsForEver) {
  sim::RunOptions options;
  options.budgetNs = 5'000'000;
  BoardBench b(options);
  EXPECT_THROW(for (;;) b.board.read(32, 0xA0900084), Stopped);
  sim::RunResult r = b.board.finish();
  EXPECT_EQ(r.outcome, Outcome::kTimeout);
  EXPECT_GE(r.simTimeNs, 5'000'000u);
  EXPECT_LT(r.simTimeNs, 5'001'000u);
}

TEST(PowerCutAtTime, ClockStopsAtTheCut) {
  sim::RunOptions options;
  options.powerCutAtNs = 300'000;
  BoardBench b(options);
  b.board.write(8, 0x90300010, 'a');
  // The second status poll would move the clock to the end of the byte.
  EXPECT_THROW(for (;;) b.board.read(32, 0x90300008), Stopped);
  sim::RunResult r = b.board.finish();
  EXPECT_EQ(r.outcome, Outcome::kPowerCut);
  EXPECT_EQ(r.simTimeNs, 300'000u);
}

// ---------------------------------------------------------------------------
// The loader's part
// ---------------------------------------------------------------------------

TEST(Loader, PlacesTheImageAndItsSegments) {
  test_support::UpdateImage image = test_support::road_image(3);
  image.text = {1, 2, 3, 4, 5, 6, 7, 8};
  image.bssSize = 0x40;
  std::vector<uint8_t> bytes = image.build();
  std::vector<uint8_t> ram(0x02000000, 0xAA);
  uint32_t entry = sim::place_image(bytes, 0x01000000, ram.data(), ram.size());
  EXPECT_EQ(entry, 0x700000u);
  EXPECT_EQ(std::memcmp(ram.data() + 0x01000000, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(std::memcmp(ram.data() + 0x700000, image.text.data(), 8), 0);
  uint32_t data = 0x700000 + 8 + static_cast<uint32_t>(image.rodata.size());
  EXPECT_EQ(std::memcmp(ram.data() + data, image.data.data(), image.data.size()), 0);
  // .sbss and .bss follow the data: cleared.
  uint32_t bssEnd = data + static_cast<uint32_t>(image.data.size()) + image.sbssSize + image.bssSize;
  for (uint32_t a = data + static_cast<uint32_t>(image.data.size()); a < bssEnd; ++a)
    ASSERT_EQ(ram[a], 0) << a;
  EXPECT_EQ(ram[bssEnd], 0xAA);

  EXPECT_THROW(sim::place_image(bytes, 0x01FF0000, ram.data(), ram.size()), std::invalid_argument);
}

// Program header fields of the test images (little-endian, headers from byte 52).
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr size_t kPhdr0 = 52, kPhdr1 = 84;
constexpr size_t kVaddr = 8, kFilesz = 16, kMemsz = 20, kFlags = 24;

// Damaged program headers: what the loader refuses (nothing placed), what it
// leaves to the updater (the bytes alone), and what carries the updater's code.
TEST(Loader, DamagedProgramHeadersAreRefusedOrLeftToTheUpdater) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> patches;  // (byte, 32-bit value)
    size_t cutTo;                                      // 0: the whole file
    const char* refusal;                               // part of the refusal, or nullptr
    bool program;                                      // the program headers were read
    bool armCode;
  };
  const std::vector<Case> cases = {
      {"sound", {}, 0, nullptr, true, true},
      {"execute flag cleared", {{kPhdr0 + kFlags, 4}}, 0, nullptr, true, true},
      {"code elsewhere", {{kPhdr0 + kVaddr, 0x00800000}}, 0, nullptr, true, false},
      {"cut inside the code segment", {}, 116, "truncated: loadable segment 0", false, false},
      {"segment bytes past the file",
       {{kPhdr1 + kFilesz, 0x00800000}, {kPhdr1 + kMemsz, 0x00800000}},
       0,
       "truncated: loadable segment 1",
       false,
       false},
      {"more file bytes than memory", {{kPhdr1 + kMemsz, 4}}, 0, "holds 0x", false, false},
      {"data reaching into the arena",
       {{kPhdr1 + kMemsz, 0x0007D004}},
       0,
       "loadable segment 1 (0x700480, 0x7d004 bytes) overlaps the loader's stack",
       true,
       true},
      {"segment beyond the RAM",
       {{kPhdr1 + kVaddr, 0x03FFFF00}},
       0,
       "does not fit in the 64 MiB",
       true,
       true},
      {"segment wrapping the address space", {{kPhdr1 + kVaddr, 0xFFFFFF00}}, 0, "does not fit", true, true},
      {"program headers beyond the file", {{28, 0x7FFFFFF0}}, 0, nullptr, false, false},
      {"program header size wrong", {}, 0, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::UpdateImage image = test_support::road_image();
    std::vector<uint8_t> bytes = image.build();
    for (auto [at, value] : c.patches) put32(bytes, at, value);
    if (std::string(c.what) == "program header size wrong") bytes[42] = 33;
    if (c.cutTo) bytes.resize(c.cutTo);
    sim::ProgramReading reading = sim::read_program(bytes);
    EXPECT_EQ(reading.program.has_value(), c.program) << reading.refusal << reading.notAProgram;
    EXPECT_EQ(sim::carries_arm_code(bytes), c.armCode);

    std::vector<uint8_t> ram(Board::kRamSize, 0xAA);
    if (c.refusal) {
      try {
        sim::place_image(bytes, 0x01000000, ram.data(), ram.size());
        ADD_FAILURE() << "placed";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_EQ(ram[0x01000000], 0xAA);  // nothing placed
      EXPECT_EQ(ram[0x00700000], 0xAA);
    } else {
      sim::place_image(bytes, 0x01000000, ram.data(), ram.size());
      EXPECT_EQ(std::memcmp(ram.data() + 0x01000000, bytes.data(), bytes.size()), 0);
      if (c.program)
        EXPECT_NE(ram[reading.program->segments[0].address], 0xAA);
      else
        EXPECT_EQ(ram[0x00700000], 0xAA);
    }
  }
}

// The image must lie clear of what the updater writes while it reads the image:
// its segments, the loader's stack and the arena; without segments, all the RAM
// from the updater's link address up.
TEST(Loader, RefusesToPlaceTheImageOverTheUpdater) {
  test_support::UpdateImage withCode = test_support::road_image();
  withCode.bssSize = 0x100;
  withCode.payloads.clear();  // a small file, to fit between the segments and the stack
  const std::vector<uint8_t> bytes = withCode.build();
  const sim::ElfProgram program = *sim::read_program(bytes).program;
  const uint32_t dataEnd = program.segments[1].address + program.segments[1].memorySize;
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  struct Case {
    const char* what;
    uint32_t load;
    bool segments;        // the program's segments are known
    const char* refusal;  // part of the refusal, or nullptr
  };
  const std::vector<Case> cases = {
      {"far above", 0x01000000, true, nullptr},
      {"just below the code", 0x700000 - size, true, nullptr},
      {"one byte into the code", 0x700000 - size + 1, true,
       "would cover the image's loadable segment 0 (0x700000"},
      {"on the code", 0x700000, true, "loadable segment 0 (0x700000"},
      {"on the data", dataEnd - 1, true, "loadable segment 1 ("},
      {"between the data and the stack", dataEnd, true, nullptr},
      {"reaching into the stack", 0x770000 - size + 1, true,
       "the loader's stack and the updater's work memory arena"},
      {"on the arena", 0x7FFFFF, true, "(0x770000 to 0x800000)"},
      {"just above the arena", 0x800000, true, nullptr},
      {"no segments: after the link address", 0x700010, false,
       "the RAM the updater is linked at (0x700000 to 0x770000)"},
      {"no segments: below it", 0x700000 - size, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string refusal =
        sim::placement_refusal(size, c.load, c.segments ? &program : nullptr, "the image's");
    if (!c.refusal) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("the update image at " + sim::hex(c.load)), std::string::npos) << refusal;
    if (c.segments) {
      // The loader refuses it with nothing placed.
      std::vector<uint8_t> ram(Board::kRamSize, 0xAA);
      EXPECT_THROW(sim::place_image(bytes, c.load, ram.data(), ram.size()), std::invalid_argument);
      EXPECT_EQ(ram[c.load], 0xAA);
      EXPECT_EQ(ram[0x700000], 0xAA);
    }
  }
}

TEST(Loader, BytesThatAreNoElfFileArePlacedAllTheSame) {
  std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'e', 'l', 'f'};
  std::vector<uint8_t> ram(0x1000, 0);
  EXPECT_EQ(sim::place_image(junk, 0x100, ram.data(), ram.size()), 0u);
  EXPECT_EQ(std::memcmp(ram.data() + 0x100, junk.data(), junk.size()), 0);
  // An empty file is placed as nothing at all.
  EXPECT_EQ(sim::place_image({}, 0x100, ram.data(), ram.size()), 0u);
  EXPECT_FALSE(sim::carries_arm_code(std::vector<uint8_t>{}));
}

}  // namespace
