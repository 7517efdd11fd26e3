// The front panel's board logic and its display controller, driven cycle by cycle.
#include <gtest/gtest.h>

#include "sim/hd44780.h"
#include "sim/lights.h"
#include "sim/panel.h"

namespace {

using sim::Hd44780;
using sim::Panel;

// The display and the recorder keep time by the one clock, which moves only when a test moves it.
// The clock and the recorder are declared before the display because members are built in that
// order and the display's initialiser takes both.
struct DisplayBench {
  explicit DisplayBench(sim::DisplayTiming timing = {}) : display{clock, recorder, timing} {}
  sim::SimClock clock;
  sim::Recorder recorder{clock};
  Hd44780 display;

  // Sets the time since power-on outright, where after_us adds to it. Both take microseconds and
  // store whole nanoseconds.
  void at_us(double us) { clock.nowNs = static_cast<uint64_t>(us * 1000); }
  void after_us(double us) { clock.nowNs += static_cast<uint64_t>(us * 1000); }
  // The updater's start-up: 150 ms, then the function sets with their waits.
  void initialise() {
    // This sets an absolute time, so initialise belongs at the start of a test: called later, it
    // could turn the clock back.
    at_us(150'000);
    display.instruction(0x38);
    after_us(50'060);
    for (int i = 0; i < 3; ++i) {
      display.instruction(0x38);
      after_us(160);
    }
    // Display off, clear, entry mode increment, display on. Clear is the slow one of the four and
    // gets the long wait; the others get 60 us, more than the 37 us they take at 270 kHz.
    for (uint8_t b : {0x08, 0x01, 0x06, 0x0C}) {
      display.instruction(b);
      after_us(b == 0x01 ? 50'060 : 60);
    }
  }
  // Writes exactly 16 characters, so a shorter text must be padded with spaces. The second half
  // needs its own set-address instruction (0xC0, address 0x40), because the address after position
  // 7 is 0x08, which is not on the second shown line.
  void show(const char* text) {
    for (int i = 0; i < 16; ++i) {
      if (i == 0 || i == 8) {
        display.instruction(static_cast<uint8_t>(i == 0 ? 0x80 : 0xC0));
        after_us(100);
      }
      display.data(static_cast<uint8_t>(text[i]));
      after_us(80);
    }
  }
  // Timing violations come first, then protocol violations, whatever their order in time.
  std::vector<std::string> violations() const {
    std::vector<std::string> v;
    for (const sim::Violation& x : recorder.timing_violations()) v.push_back(x.text);
    for (const sim::Violation& x : recorder.protocol_violations()) v.push_back(x.text);
    return v;
  }
};

TEST(Display, PositionsAreTwoLinesOfEight) {
  DisplayBench b;
  b.initialise();
  EXPECT_TRUE(b.display.on());
  EXPECT_TRUE(b.display.two_lines());
  EXPECT_EQ(b.display.text(), std::string(16, ' '));
  b.show("WRITING SECT.  9");
  EXPECT_EQ(b.display.text(), "WRITING SECT.  9");
  // Character 8 of the text, the 'S', is the first of the second line; eight characters from 0x40
  // leave the counter at 0x48.
  EXPECT_EQ(b.display.memory(0x40), 'S');
  EXPECT_EQ(b.display.address_counter(), 0x48);
  ASSERT_EQ(b.display.history().size(), 1u) << "one snapshot, when position 15 is written";
  EXPECT_EQ(b.display.history()[0].text, "WRITING SECT.  9");
  // The streamed part is evaluated only when the check fails, so the index is not used on an empty
  // list.
  EXPECT_TRUE(b.violations().empty()) << b.violations()[0];
}

TEST(Display, AddressCounterCrossesBetweenTheLines) {
  DisplayBench b;
  b.initialise();
  b.display.instruction(0xA7);  // address 0x27, the end of the first line
  b.after_us(100);
  b.display.data('x');
  b.after_us(100);
  // The first line ends at 0x27, so the counter goes on to 0x40 and not to 0x28. Decrementing from
  // 0x40 below takes the same step back.
  EXPECT_EQ(b.display.address_counter(), 0x40);
  b.display.instruction(0x04);  // entry mode: decrement
  b.after_us(100);
  b.display.data('y');
  b.after_us(100);
  EXPECT_EQ(b.display.address_counter(), 0x27);
  EXPECT_EQ(b.display.memory(0x40), 'y');
  b.display.instruction(0x01);  // clear: spaces, address 0, increment again
  b.after_us(2000);
  // The 'x' was written here, outside the shown columns, so this shows that clear fills the whole
  // memory and not just the visible part.
  EXPECT_EQ(b.display.memory(0x27), ' ');
  EXPECT_EQ(b.display.address_counter(), 0);
  EXPECT_TRUE(b.display.increment());
  EXPECT_TRUE(b.violations().empty());
}

TEST(Display, OnOffControlKeepsTheText) {
  DisplayBench b;
  b.initialise();
  b.show("CODE OK         ");
  b.display.instruction(0x08);
  b.after_us(100);
  EXPECT_FALSE(b.display.on());
  b.display.instruction(0x0C);
  b.after_us(100);
  EXPECT_TRUE(b.display.on());
  EXPECT_EQ(b.display.text(), "CODE OK         ");
  std::vector<uint32_t> power;
  for (const sim::Event& e : b.recorder.events()) {
    if (const auto* p = e.as<sim::DisplayPower>()) power.push_back(p->on ? 1 : 0);
  }
  // The first entry is the 0x0C of the start-up. The 0x08 before it gives no event, since the
  // display was still off; only changes are told.
  EXPECT_EQ(power, (std::vector<uint32_t>{1, 0, 1}));
}

TEST(Display, ExecutionTimesAreChecked) {
  struct Case {
    const char* name;
    // The instruction sent before the character 'b', or 0 for a character there instead.
    uint8_t first;
    double gapUs;
    bool breach;
  };
  // The gaps lie close on either side of the limits: 37 us for a character or an ordinary
  // instruction, 1.52 ms for clear and return home.
  const Case cases[] = {
      {"character after a character, 36 us", 0, 36, true},
      {"character after a character, 38 us", 0, 38, false},
      {"after clear, 1.5 ms", 0x01, 1500, true},
      {"after clear, 1.53 ms", 0x01, 1530, false},
      {"after return home, 1 ms", 0x02, 1000, true},
      {"after entry mode, 40 us", 0x06, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayBench b;
    b.initialise();
    if (c.first == 0) {
      b.display.data('a');
    } else {
      b.display.instruction(c.first);
    }
    b.after_us(c.gapUs);
    b.display.data('b');
    EXPECT_EQ(b.recorder.timing_violations().size(), c.breach ? 1u : 0u);
  }
}

TEST(Display, PowerOnInitialisationWaitsAreChecked) {
  struct Case {
    const char* name;
    // The first is counted from power-on, the others from the function set before.
    double firstAtUs, secondGapUs, thirdGapUs;
    size_t breaches;
  };
  // The limits are 40 ms, 4.1 ms and 100 us, and a wait of exactly the minimum passes. A second
  // set after 1 ms costs one breach only: the third, 160 us later, adds none.
  const Case cases[] = {
      {"as the updater does", 150'000, 50'000, 160, 0},
      {"datasheet minimum", 40'000, 4'100, 100, 0},
      // The first set is lost: the third comes 160 us after what is now the first.
      {"too soon after power-on", 10'000, 50'000, 160, 2},
      {"second set too soon", 150'000, 1'000, 160, 1},
      {"third set too soon", 150'000, 50'000, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayBench b;
    // The bench's initialise is left out here, as the three function sets below are themselves the
    // start-up under test.
    b.at_us(c.firstAtUs);
    b.display.instruction(0x38);
    b.after_us(c.secondGapUs);
    b.display.instruction(0x38);
    b.after_us(c.thirdGapUs);
    b.display.instruction(0x38);
    EXPECT_EQ(b.recorder.timing_violations().size(), c.breaches);
  }
}

// A byte that comes while the controller is busy is lost: what a too-fast driver
// would see on the panel.
TEST(Display, BytesWhileBusyAreLost) {
  // A lost character does not move the address either. At 20 us apart, A is taken and busy until
  // 37 us, B at 20 us is lost, and C at 40 us goes to address 1; so ACEG stand side by side and
  // four bytes are violations.
  struct Case {
    const char* name;
    bool clearFirst;    // a clear, gapUs before the first character
    double gapUs;       // between the characters
    uint8_t between;    // an instruction 10 us after the first character, or 0
    const char* text;   // characters written from address 0 on
    const char* shown;  // the first line afterwards
    size_t violations;
  } cases[] = {
      {"a character 10 us after clear", true, 10, 0, "Z", "        ", 1},
      {"characters 20 us apart: every other one is lost", false, 20, 0, "ABCDEFGH", "ACEG    ", 4},
      {"characters 41 us apart", false, 41, 0, "ABCDEFGH", "ABCDEFGH", 0},
      {"a set address inside a character's time", false, 41, 0xC4, "AB", "AB      ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayBench b;
    b.initialise();
    b.display.instruction(0x80);
    b.after_us(100);
    if (c.clearFirst) {
      b.display.instruction(0x01);
      b.after_us(c.gapUs);
    }
    for (const char* p = c.text; *p; ++p) {
      b.display.data(static_cast<uint8_t>(*p));
      if (c.between && p == c.text) {
        b.after_us(10);
        b.display.instruction(c.between);
        // The rest of the gap, so that the second character still comes 41 us after the first. The
        // lost 0xC4 must not lengthen the busy time, and B lands at address 1 as if nothing had
        // been sent between.
        b.after_us(c.gapUs - 10);
      } else {
        b.after_us(c.gapUs);
      }
    }
    b.after_us(2000);
    EXPECT_EQ(b.display.text().substr(0, 8), c.shown);
    EXPECT_EQ(b.recorder.timing_violations().size(), c.violations);
    for (const sim::Violation& v : b.recorder.timing_violations()) {
      EXPECT_NE(v.text.find("ignored"), std::string::npos) << v.text;
    }
  }
}

// The execution times scale with the oscillator's period; the power-on waits do not.
TEST(Display, ExecutionTimesFollowTheOscillator) {
  struct Case {
    uint32_t hz;
    double lostAtUs, takenAtUs;  // a character this long after a character
  } cases[] = {
      {270'000, 36.9, 37.1},
      {190'000, 52.5, 52.6},  // 37 us * 270 / 190 = 52.58 us
      {350'000, 28.5, 28.6},  // 37 us * 270 / 350 = 28.54 us
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    sim::DisplayTiming timing;
    timing.oscillatorHz = c.hz;
    // Each gap gets a fresh bench, so a character lost in one round cannot affect the next.
    for (double gap : {c.lostAtUs, c.takenAtUs}) {
      DisplayBench b(timing);
      b.initialise();
      b.display.data('a');
      b.after_us(gap);
      b.display.data('b');
      // Comparing doubles with == is exact here because gap is a copy of one of the two fields. A
      // lost 'b' leaves the space that the start-up's clear put at address 1.
      EXPECT_EQ(b.display.memory(1), gap == c.lostAtUs ? ' ' : 'b') << gap;
    }
  }
}

// What the panel shows after the line count and the display shift.
TEST(Display, ShownTextFollowsTheLineCountAndTheShift) {
  // The expected texts come from the window of eight columns on each line of 40. One shift left
  // shows columns 1 to 8, so 'i' from address 0x08 comes in; one shift right shows column 39 and
  // then columns 0 to 6.
  struct Case {
    const char* name;
    std::vector<uint8_t> instructions;  // after the memory has been filled
    const char* shown;
  } cases[] = {
      {"two lines, no shift", {}, "abcdefghABCDEFGH"},
      {"one line: the right half dark", {0x30}, "abcdefgh        "},
      {"one line, shifted left: the line runs on into 0x08", {0x30, 0x18}, "bcdefghi        "},
      {"shifted left twice", {0x18, 0x18}, "cdefghijCDEFGHIJ"},
      {"shifted right: the line's end comes round", {0x1C}, "zabcdefgZABCDEFG"},
      {"return home takes the shift back", {0x18, 0x02}, "abcdefghABCDEFGH"},
      {"a cursor shift moves the address, not the text", {0x14, 0x10}, "abcdefghABCDEFGH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayBench b;
    b.initialise();
    // Lines of 40: "abc..." from 0x00 and "ABC..." from 0x40, the last column 'z'/'Z'.
    for (uint8_t line : {0x80, 0xC0}) {
      b.display.instruction(line);
      b.after_us(100);
      for (int i = 0; i < 40; ++i) {
        const char base = line == 0x80 ? 'a' : 'A';
        // Columns 0 to 38 run from 'a' to 'y' and start again, so 'z' stands only in column 39 and
        // proves that the line's end has come round.
        b.display.data(static_cast<uint8_t>(i == 39 ? base + 25 : base + i % 25));
        b.after_us(100);
      }
    }
    // Filling the memory makes snapshots of its own, so only those after this count belong to the
    // instructions.
    const size_t snapshots = b.display.history().size();
    for (uint8_t instruction : c.instructions) {
      b.display.instruction(instruction);
      // Long enough for return home, the slowest instruction in the table at 1.52 ms.
      b.after_us(2000);
    }
    EXPECT_EQ(b.display.text(), c.shown);
    // Each change of what is shown is a snapshot of its own.
    if (std::string(c.shown) != "abcdefghABCDEFGH") {
      ASSERT_GT(b.display.history().size(), snapshots);
      EXPECT_EQ(b.display.history().back().text, c.shown);
    }
    EXPECT_TRUE(b.violations().empty()) << b.violations()[0];
  }
}

// After a character the busy flag goes low at the execution time, and the address
// counter read out moves an address update time later (both scaled).
TEST(Display, AddressCounterMovesAfterTheBusyFlag) {
  // At 270 kHz the busy flag falls at 37 us and the counter moves 4 us later, at 41 us. At 135 kHz
  // both double, to 74 us and 82 us, so a reading at 80 us is no longer busy but still gives
  // address 0.
  struct Case {
    uint32_t hz;
    double atUs;
    uint8_t read;  // busy flag and address counter
  } cases[] = {
      {270'000, 20, 0x80 | 0x00}, {270'000, 38, 0x00}, {270'000, 40.9, 0x00}, {270'000, 41.1, 0x01},
      {135'000, 60, 0x80},        {135'000, 80, 0x00}, {135'000, 82.1, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(c.atUs) + " us");
    sim::DisplayTiming timing;
    timing.oscillatorHz = c.hz;
    DisplayBench b(timing);
    b.initialise();
    // Puts the counter at 0, so that the readings can only be 0 or 1 in the low bits.
    b.display.instruction(0x80);
    b.after_us(200);
    b.display.data('a');
    b.after_us(c.atUs);
    EXPECT_EQ(b.display.read_busy_and_address(), c.read);
  }
}

TEST(Display, EntryModeShiftMovesTheDisplayWithEachCharacter) {
  DisplayBench b;
  b.initialise();
  b.display.instruction(0x07);  // increment, shift
  b.after_us(100);
  b.display.instruction(0x88);  // address 8, just right of the shown first line
  b.after_us(100);
  for (char ch : std::string("XYZ")) {
    b.display.data(static_cast<uint8_t>(ch));
    b.after_us(100);
  }
  // Each character went in to the right and the display moved left under it.
  EXPECT_EQ(b.display.shift(), 3u);
  EXPECT_EQ(b.display.text().substr(0, 8), "     XYZ");
  ASSERT_EQ(b.display.history().size(), 3u);
  EXPECT_EQ(b.display.history()[0].text.substr(0, 8), "       X");
  EXPECT_TRUE(b.violations().empty());
}

// ---------------------------------------------------------------------------
// Panel logic
// ---------------------------------------------------------------------------

struct PanelBench {
  sim::SimClock clock;
  sim::Recorder recorder{clock};
  Hd44780 display{clock, recorder};
  sim::Lights lights{clock, recorder};
  Panel panel{recorder, display, lights};
  // The bench's copy of the last control word. Each write replaces the whole register, so lines
  // that a step leaves alone have to be carried over from here.
  uint16_t control = 0x1F80;

  PanelBench() {
    clock.nowNs = 200'000'000;  // well after power-on
    panel.write(Panel::kEnable, 0x0001);
    panel.write(Panel::kControl, control);
    panel.write(Panel::kDirection, 0x00FF);
    panel.write(Panel::kDivider, 2501);
  }
  // One pulse, high then low. The panel expects one before each write cycle, and a pulse serves
  // for one cycle only.
  void strobe() {
    panel.write(Panel::kStrobe, 0x0002);
    panel.write(Panel::kStrobe, 0x0000);
  }
  void cycle(std::initializer_list<uint16_t> steps) {
    for (uint16_t v : steps) {
      // Replaces bits 12, 11, 10, 8 and 7 and keeps the rest, above all the alert line in bit 9.
      // From 0x1F80, the step 0x1900 gives 0x1B00, 0x1800 gives 0x1A00, and the closing 0x1D00
      // gives 0x1F00.
      control = static_cast<uint16_t>((control & 0xE27F) | v);
      panel.write(Panel::kControl, control);
    }
  }
  // One transfer as the updater makes it: key-row cycle, data, unit cycle, input.
  uint16_t transfer(int unit, int row, uint8_t byte) {
    // Rows 0 to 3 are picked by unit, rows 4 and 5 by key row. Each sets the select lines, lowers
    // one line, raises it again and goes to rest. Units lower bit 8, the write line; key rows
    // lower bit 12. The select lines must be in place a step before, or the panel reports a
    // violation.
    static const uint16_t rows[6][4] = {{0x1900, 0x1800, 0x1900, 0x1D00}, {0x1900, 0x1800, 0x1900, 0x1D00},
                                        {0x0500, 0x0400, 0x0500, 0x1D00}, {0x1500, 0x1400, 0x1500, 0x1D00},
                                        {0x1500, 0x0500, 0x1500, 0x1D00}, {0x1900, 0x0900, 0x1900, 0x1D00}};
    strobe();
    cycle({rows[4 + row][0], rows[4 + row][1], rows[4 + row][2], rows[4 + row][3]});
    panel.write(Panel::kData, byte);
    clock.nowNs += 40'000;
    strobe();
    cycle({rows[unit][0], rows[unit][1], rows[unit][2], rows[unit][3]});
    uint16_t input = panel.read(Panel::kInput);
    // With the 40 us above, this leaves 140 us between two unit cycles, enough for an ordinary
    // display instruction or a character.
    clock.nowNs += 100'000;
    return input;
  }
};

TEST(Panel, TransfersReachTheirUnitsAndSampleTheKeyRows) {
  PanelBench b;
  EXPECT_EQ(b.transfer(0, 0, 0xD4), Panel::kNoKeys);
  EXPECT_EQ(b.lights.pattern(), 0xD4);
  b.transfer(2, 1, 0x38);
  b.transfer(2, 0, 0xC3);  // set display address 0x43
  b.transfer(3, 1, 0x41);
  EXPECT_EQ(b.display.memory(0x43), 'A');
  EXPECT_EQ(b.panel.key_samples(0), 2u);
  EXPECT_EQ(b.panel.key_samples(1), 2u);
  EXPECT_EQ(b.panel.unit_writes(0), 1u);
  // The panel's counters are not numbered like transfer's units: the two transfers to unit 2 count
  // here, the one to unit 3 under index 2.
  EXPECT_EQ(b.panel.unit_writes(1), 2u);
  EXPECT_EQ(b.panel.unit_writes(2), 1u);
  // At rest, with bit 7 of the starting 0x1F80 gone, because the mask clears it and no step sets
  // it.
  EXPECT_EQ(b.control, 0x1F00);
  EXPECT_TRUE(b.recorder.protocol_violations().empty()) << b.recorder.protocol_violations()[0].text;
}

TEST(Panel, AlertLineIsBitNine) {
  PanelBench b;
  EXPECT_TRUE(b.panel.alert_high());
  // Starts as true, so that only a call with the line low can make it false.
  bool seen = true;
  b.panel.onAlert = [&](bool high) { seen = high; };
  // Changed in the bench's copy and not just in the written value; otherwise the next transfer
  // would raise the line again.
  b.control &= static_cast<uint16_t>(~0x0200);
  b.panel.write(Panel::kControl, b.control);
  EXPECT_FALSE(b.panel.alert_high());
  EXPECT_FALSE(seen);
  // Transfers go on with the line low.
  b.transfer(0, 0, 0xFF);
  EXPECT_EQ(b.lights.pattern(), 0xFF);
  EXPECT_FALSE(b.panel.alert_high());
}

TEST(Panel, CyclesOutsideTheProtocolAreViolations) {
  struct Case {
    const char* name;
    std::function<void(PanelBench&)> act;
    const char* text;
  };
  const Case cases[] = {
      {"no strobe pulse",
       [](PanelBench& b) {
         // The pulses of the transfer before are used up, so this cycle has none of its own.
         b.cycle({0x1900, 0x1800, 0x1900, 0x1D00});
       },
       "panel write cycle without a strobe pulse before it"},
      {"panel not started",
       [](PanelBench& b) {
         b.panel.write(Panel::kEnable, 0);
         b.strobe();
         b.cycle({0x1900, 0x1800});
       },
       "panel write cycle before the panel was started"},
      {"unknown unit",
       [](PanelBench& b) {
         b.strobe();
         // Two steps are enough: the violation comes with the write line going low, before the
         // cycle is finished.
         b.cycle({0x0900, 0x0800});
       },
       "panel write cycle with select lines 0x0800"},
      {"write line with select lines",
       [](PanelBench& b) {
         b.strobe();
         // Without the 0x1900 step first, bits 10 and 8 fall in the same write, from 0x1F00 to
         // 0x1A00.
         b.cycle({0x1800});
       },
       "panel write line lowered together with select lines (0x1F00 to 0x1A00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelBench b;
    b.transfer(0, 0, 0);  // leaves the lines at rest, 0x1F00
    c.act(b);
    ASSERT_FALSE(b.recorder.protocol_violations().empty());
    // Only the first violation is compared, so a case may cause others after it.
    EXPECT_EQ(b.recorder.protocol_violations()[0].text, c.text);
  }
}

}  // namespace
