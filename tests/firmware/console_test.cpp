/*
 * Checks the serial console by the exact bus accesses it makes: for each byte it polls the port's
 * status until the ready bit is set, then writes the data register. console_puts, console_putc and
 * console_printf are all held to the same line-feed rule. Once console_mirror_on has pulled the
 * mirror's pin low and set consoleMirror, each byte is repeated on the second port.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/address_map.h"
#include "scripted_bus.h"

namespace {

using test::BusAccess;
using test::R32;
using test::W32;
using test::W8;

constexpr uint32_t kConsoleStatus = board::kConsoleStatus;
constexpr uint32_t kConsoleData = board::kConsoleData;
constexpr uint32_t kMirrorStatus = board::kMirrorStatus;
constexpr uint32_t kMirrorData = board::kMirrorData;
constexpr uint32_t kReady = board::kSerialReady;

TEST(Console, LineFeedGoesOutAfterACarriageReturn) {
  struct Case {
    std::string text;
    std::string sent;
  };
  // A carriage return already in the text is not taken into account, so "\r\n" goes out with two
  // of them. The string with an inner zero byte ends there, as console_puts takes a C string.
  const Case cases[] = {
      {"\r\n", "\r\r\n"},
      {"\n\r", "\r\n\r"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\x80\xFF\x7F", "\x80\xFF\x7F"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    test::ScriptedBus bus;
    EXPECT_EQ(console_puts(c.text.c_str()), 0);
    EXPECT_EQ(bus.serial_bytes(kConsoleData), c.sent) << c.text;
    EXPECT_EQ(bus.serial_bytes(kMirrorData), "");
  }
}

TEST(Console, PutcUsesTheLowByteOnly) {
  test::ScriptedBus bus;
  console_putc(0x141);
  // 0x30A is cut to 0x0A before the line-feed check, so it still gets its carriage return.
  console_putc(0x30A);
  EXPECT_EQ(bus.serial_bytes(kConsoleData), "A\r\n");
}

TEST(Console, WaitsForTheReadyBitBeforeEachByte) {
  test::ScriptedBus bus;
  // 0xF7 has every low bit set but bit 3, and the wait goes on: other status bits do not count as
  // ready.
  bus.script(kConsoleStatus, {0, 0xF7, kReady});
  console_putc('x');
  const std::vector<BusAccess> expected = {R32(kConsoleStatus, 0), R32(kConsoleStatus, 0xF7),
                                           R32(kConsoleStatus, kReady), W8(kConsoleData, 'x')};
  EXPECT_EQ(bus.log, expected);
}

TEST(Console, MirrorRepeatsEveryCharacterAfterTheConsole) {
  test::ScriptedBus bus;
  console_puts("a");
  console_mirror_on();
  bus.log.clear();
  // The mirror port is polled on its own status; a ready console says nothing about it. The
  // carriage return reaches both ports before the line feed reaches either.
  bus.script(kMirrorStatus, {0, kReady});
  console_puts("\n");
  const std::vector<BusAccess> expected = {
      R32(kConsoleStatus, kReady), W8(kConsoleData, '\r'),     R32(kMirrorStatus, 0),
      R32(kMirrorStatus, kReady),  W8(kMirrorData, '\r'),      R32(kConsoleStatus, kReady),
      W8(kConsoleData, '\n'),      R32(kMirrorStatus, kReady), W8(kMirrorData, '\n')};
  EXPECT_EQ(bus.log, expected);
  EXPECT_EQ(consoleMirror, 1u);
}

TEST(Console, MirrorOnDrivesOnlyItsPinLow) {
  struct Case {
    uint32_t pin;
    uint32_t reg;
    uint32_t before;
    uint32_t after;
  };
  // Each register holds 32 pins: 47 is bit 15 of the second, 70 is bit 6 of the third. Pins 31 and
  // 32 lie on either side of a register boundary.
  const Case cases[] = {
      {47, board::kGpioOut1, 0xFFFFFFFF, 0xFFFF7FFF},
      {47, board::kGpioOut1, 0x12345678, 0x12345678 & ~0x8000u},
      {47, board::kGpioOut1, 0x00000000, 0x00000000},
      {3, board::kGpioOut0, 0xFFFFFFFF, 0xFFFFFFF7},
      {31, board::kGpioOut0, 0xFFFFFFFF, 0x7FFFFFFF},
      {32, board::kGpioOut1, 0xFFFFFFFF, 0xFFFFFFFE},
      {70, board::kGpioOut2, 0xFFFFFFFF, 0xFFFFFFBF},
  };
  for (const auto& c : cases) {
    test::ScriptedBus bus;
    mirrorPin = c.pin;
    bus.script(c.reg, {c.before});
    console_mirror_on();
    // The register is read first and written back whole, so the other pins keep their levels.
    const std::vector<BusAccess> expected = {R32(c.reg, c.before), W32(c.reg, c.after)};
    EXPECT_EQ(bus.log, expected) << "pin " << c.pin;
    EXPECT_EQ(consoleMirror, 1u);
  }
}

TEST(Console, PrintfFormatsThenSends) {
  test::ScriptedBus bus;
  EXPECT_EQ(console_printf("ERASING SECTOR %4d\n", 70), 0);
  EXPECT_EQ(bus.serial_bytes(kConsoleData), "ERASING SECTOR   70\r\n");
}

TEST(Console, PrintfSendsAtMostOneFormatBuffer) {
  test::ScriptedBus bus;
  std::string longText(400, 'y');
  console_printf("%s", longText.c_str());
  // The text is cut to 255 characters, and the call still ends normally.
  EXPECT_EQ(bus.serial_bytes(kConsoleData), std::string(255, 'y'));
}

}  // namespace
