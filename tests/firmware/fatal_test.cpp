/*
 * Runs cpu_reset and fatal_error against a scripted bus and judges them by the register accesses
 * left in its log. Neither call comes back by itself, so each run goes through run_until_stopped,
 * which reports why it ended. The FatalStop fixture starts the display, empties the log and then
 * installs the hook that ends a run inside the alert loop. Helpers turn the logged panel writes
 * back into text and light patterns.
 */
#include "runtime/fatal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/address_map.h"
#include "panel/display.h"
#include "panel/panel_bus.h"
#include "panel_decode.h"
#include "scripted_bus.h"

namespace {

using test::BusAccess;

TEST(CpuReset, KeepsTheUpperHalfAndWaits) {
  struct Case {
    uint32_t before;
    uint32_t first;
    uint32_t second;
  };
  // The low half is replaced and the high half carried over: 0xABCD1234 becomes 0xABCD0093, then
  // 0xABCD8093, which adds only bit 15. The other two values show that old low bits do not leak
  // through and that set high bits survive.
  for (const Case c : {Case{0xABCD1234, 0xABCD0093, 0xABCD8093}, Case{0x0000FFFF, 0x00000093, 0x00008093},
                       Case{0xFFFF0000, 0xFFFF0093, 0xFFFF8093}}) {
    test::ScriptedBus bus;
    bus.script(board::kResetControl, {c.before});
    EXPECT_EQ(test::run_until_stopped(cpu_reset), "wait-forever");
    const std::vector<BusAccess> expected = {test::R32(board::kResetControl, c.before),
                                             test::W32(board::kResetControl, c.first),
                                             test::W32(board::kResetControl, c.second)};
    EXPECT_EQ(bus.log, expected);
  }
}

// A started display; the run stops when the alert loop lowers the alert line.
struct FatalStop : ::testing::Test {
  FatalStop() {
    test::run_timer(bus, 500);
    lcd_init();
    bus.log.clear();
    // Set after lcd_init, so start-up writes to the control register cannot end the run.
    bus.onAccess = [](const BusAccess& a) {
      if (a.kind == BusAccess::kWrite && a.address == board::kPanelControl && (a.value & kAlertLine) == 0)
        throw test::RunStopped{"alert loop"};
    };
  }
  test::ScriptedBus bus;
};

TEST_F(FatalStop, LongMessageShowsSixteenCharactersAndGoesWholeToBothPorts) {
  // The whole text has 27 characters; the display takes 16, the 14 up to the first number and two
  // of its digits.
  std::string why = test::run_until_stopped([] { fatal_error("Out of memory %x %x", 0x800010u, 0x800000u); });
  EXPECT_EQ(why, "alert loop");
  auto transfers = test::panel_transfers(bus.log);
  EXPECT_EQ(test::unit_bytes(bus.log, 3).size(), 16u);
  EXPECT_EQ(test::display_contents(transfers), "Out of memory 80");
  EXPECT_EQ(bus.serial_bytes(board::kConsoleData), "Out of memory 800010 800000");
  EXPECT_EQ(bus.serial_bytes(board::kMirrorData), "Out of memory 800010 800000");
}

TEST_F(FatalStop, ShortMessageIsFilledOutWithSpaces) {
  // With all bits reading 1, the expected write 0xFFFF7FFF proves that only bit 15 is cleared.
  bus.script(board::kGpioOut1, {0xFFFFFFFF});
  EXPECT_EQ(test::run_until_stopped([] { fatal_error("Memory error\n"); }), "alert loop");
  std::vector<uint32_t> expected;
  // The newline goes to the display as a character of its own, so 13 characters need three spaces.
  for (char c : std::string("Memory error\n   ")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(test::unit_bytes(bus.log, 3), expected);

  // The display first, then the mirror pin, then the message on both ports.
  size_t lastPanelData = 0, gpioWrite = 0, firstSerial = 0;
  std::vector<BusAccess> serial;
  for (size_t i = 0; i < bus.log.size(); ++i) {
    const auto& a = bus.log[i];
    if (a.address == board::kPanelData) lastPanelData = i;
    if (a == test::W32(board::kGpioOut1, 0xFFFF7FFF)) gpioWrite = i;
    if (a.kind == BusAccess::kWrite &&
        (a.address == board::kConsoleData || a.address == board::kMirrorData)) {
      if (serial.empty()) firstSerial = i;
      serial.push_back(a);
    }
  }
  EXPECT_LT(lastPanelData, gpioWrite);
  EXPECT_LT(gpioWrite, firstSerial);
  // Twelve letters plus "\r\n" make 14 bytes, each written to two ports.
  ASSERT_EQ(serial.size(), 28u);
  const std::vector<BusAccess> lineEnd = {
      test::W8(board::kConsoleData, '\r'), test::W8(board::kMirrorData, '\r'),
      test::W8(board::kConsoleData, '\n'), test::W8(board::kMirrorData, '\n')};
  EXPECT_EQ(std::vector<BusAccess>(serial.end() - 4, serial.end()), lineEnd);
  EXPECT_EQ(bus.serial_bytes(board::kConsoleData), "Memory error\r\n");
  EXPECT_EQ(bus.serial_bytes(board::kMirrorData), "Memory error\r\n");
}

TEST_F(FatalStop, SixteenCharacterMessageFillsTheDisplayExactly) {
  EXPECT_EQ(test::run_until_stopped([] { fatal_error("%s", "0123456789ABCDEF"); }), "alert loop");
  EXPECT_EQ(test::display_contents(test::panel_transfers(bus.log)), "0123456789ABCDEF");
}

TEST_F(FatalStop, NeverReturnsToItsCaller) {
  bool reached = false;
  // Without the hook the alert loop keeps running, and the access limit ends the run instead.
  bus.onAccess = nullptr;
  bus.accessLimit = 20000;
  EXPECT_EQ(test::run_until_stopped([&] {
              fatal_error("stop");
              reached = true;
            }),
            "limit");
  EXPECT_FALSE(reached);
  // The alert loop is running: the lights flicker to all on.
  auto lights = test::unit_bytes(bus.log, 0);
  ASSERT_GE(lights.size(), 2u);
  EXPECT_EQ(lights[1], 0xFFu);
}

}  // namespace
