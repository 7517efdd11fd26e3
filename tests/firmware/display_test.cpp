/*
 * Checks the panel driver by decoding the bus log into transfers, where unit 2 carries
 * instructions and unit 3 carries characters. lcd_show writes a 16-character line as two halves of
 * eight, the first from address 0x80 and the second from 0xC0. cursorCache records where the
 * controller will write next, with -1 for unknown; lcd_init resets it, and the tests compare it
 * with the transfers sent.
 */
#include "panel/display.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>
#include <vector>

#include "board/address_map.h"
#include "panel/panel_bus.h"
#include "panel_decode.h"
#include "scripted_bus.h"

namespace {

using test::PanelTransfer;

// The simulated timer moves on by this much at each reading, so the number of readings measures
// elapsed time.
constexpr uint32_t kTicksPerRead = 50;

std::vector<PanelTransfer> to_data(const std::string& text) {
  std::vector<PanelTransfer> out;
  for (char c : text) out.push_back({3, static_cast<uint8_t>(c)});
  return out;
}

std::vector<PanelTransfer> concat(std::initializer_list<std::vector<PanelTransfer>> parts) {
  std::vector<PanelTransfer> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Display : ::testing::Test {
  Display() {
    test::run_timer(bus, kTicksPerRead);
    lcd_init();
    // Drops the start-up transfers, so each test sees just what it sends itself.
    bus.log.clear();
  }
  std::vector<PanelTransfer> transfers() const { return test::panel_transfers(bus.log); }
  test::ScriptedBus bus;
};

TEST(DisplayInit, StartsThePanelThenTheLightsThenTheController) {
  test::ScriptedBus bus;
  test::run_timer(bus, kTicksPerRead);
  // A leftover position from before the start, to show that lcd_init discards it.
  cursorCache = 0x85;
  lcd_init();
  EXPECT_EQ(cursorCache, -1);
  EXPECT_EQ(bus.log.front(), test::W16(board::kPanelEnable, 0x0001));
  const std::vector<PanelTransfer> expected = {{0, 0x00}, {2, 0x38}, {2, 0x38}, {2, 0x38}, {2, 0x38},
                                               {2, 0x08}, {2, 0x01}, {2, 0x06}, {2, 0x0C}};
  EXPECT_EQ(test::panel_transfers(bus.log), expected);

  // Ticks from one data byte to the next: the 40 us inside the transfer plus the
  // waits after it. Each delay may overshoot by up to two timer readings.
  std::vector<size_t> dataWrites;
  for (size_t i = 0; i < bus.log.size(); ++i)
    if (bus.log[i].address == board::kPanelData) dataWrites.push_back(i);
  // One data write per transfer; this also keeps dataWrites[g + 1] in range, as nine transfers
  // have eight gaps.
  ASSERT_EQ(dataWrites.size(), expected.size());
  struct Gap {
    uint32_t ticks;
    uint32_t delays;
  };
  // The first gap holds two delays, so its 97 + 367179 = 367276 ticks may measure as much as
  // 367476.
  const Gap gaps[] = {{97 + 367179, 2},       {97 + 146 + 122393, 3}, {97 + 146 + 244, 3},
                      {97 + 146 + 244, 3},    {97 + 146 + 244, 3},    {97 + 146, 2},
                      {97 + 146 + 122393, 3}, {97 + 146, 2}};
  for (size_t g = 0; g < std::size(gaps); ++g) {
    auto timer = 0u;
    // Counts the timer readings from one data write up to the next, which covers the end of one
    // transfer and the start of the following one.
    for (size_t i = dataWrites[g]; i < dataWrites[g + 1]; ++i)
      if (bus.log[i].address == board::kTimerCount) ++timer;
    EXPECT_GE(timer * kTicksPerRead, gaps[g].ticks) << "after transfer " << g;
    EXPECT_LE(timer * kTicksPerRead, gaps[g].ticks + gaps[g].delays * 2 * kTicksPerRead)
        << "after transfer " << g;
  }
}

TEST_F(Display, FirstTextStartsWithAnAddressInstruction) {
  lcd_show("WRITING CODE    ", 16);
  EXPECT_EQ(transfers(), concat({{{2, 0x80}}, to_data("WRITING "), {{2, 0xC0}}, to_data("CODE    ")}));
  // Eight characters from 0xC0 leave the controller at 0xC8.
  EXPECT_EQ(cursorCache, 0xC8);
  EXPECT_EQ(test::display_contents(transfers()), "WRITING CODE    ");
}

TEST_F(Display, CacheFollowsTheControllersAddressCounter) {
  lcd_show("ABCDEFGH", 8);
  EXPECT_EQ(cursorCache, 0x88);
  lcd_show("0123456789abcdef", 16);
  lcd_show("xy", 2);
  // After eight characters the controller stands at 0x88, not at 0xC0 where the second half
  // begins, so that half needs its own address instruction. Each new text also goes back to 0x80.
  EXPECT_EQ(transfers(), concat({{{2, 0x80}},
                                 to_data("ABCDEFGH"),
                                 {{2, 0x80}},
                                 to_data("01234567"),
                                 {{2, 0xC0}},
                                 to_data("89abcdef"),
                                 {{2, 0x80}},
                                 to_data("xy")}));
  EXPECT_EQ(cursorCache, 0x82);
  // A short text replaces just the characters it covers; the rest of the line stays.
  EXPECT_EQ(test::display_contents(transfers()), "xy23456789abcdef");
}

TEST_F(Display, NothingIsSentForAnEmptyOrNegativeLength) {
  lcd_show("ABCD", 4);
  bus.log.clear();
  // The length is signed. Not even the address instruction goes out for these values, so the cache
  // stays at 0x80 + 4.
  for (int32_t len : {0, -1, INT32_MIN}) {
    lcd_show("ABCD", len);
    EXPECT_TRUE(bus.log.empty()) << len;
    EXPECT_EQ(cursorCache, 0x84);
  }
}

TEST_F(Display, ExactlyLenBytesGoOutNulIncluded) {
  const char text[16] = {'A', 'B', '\0', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'};
  lcd_show(text, 16);
  auto data = test::unit_bytes(bus.log, 3);
  ASSERT_EQ(data.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(data[i], static_cast<uint8_t>(text[i])) << i;
}

TEST_F(Display, HighBytesAreSentUnsigned) {
  lcd_show("\xB0\xFF", 2);
  // Where char is signed both bytes are negative, and widening them without a cast would give
  // values such as 0xFFFFFFB0.
  EXPECT_EQ(test::unit_bytes(bus.log, 3), (std::vector<uint32_t>{0xB0, 0xFF}));
}

TEST_F(Display, SwitchingOffAndOnSendsOnlyTheTwoInstructions) {
  lcd_show("ABCDEFGHIJKLMNOP", 16);
  bus.log.clear();
  lcd_display_off();
  lcd_display_on();
  EXPECT_EQ(transfers(), (std::vector<PanelTransfer>{{2, 0x08}, {2, 0x0C}}));
  // Switching the display does not move the controller's address, so the cache from the 16
  // characters stays valid.
  EXPECT_EQ(cursorCache, 0xC8);
}

// A display text is a whole line: a literal of another length, or a bare pointer,
// is none.
static_assert(std::is_constructible_v<DisplayText, const char (&)[17]>);
// The array sizes include the closing zero byte: 17 means 16 characters, 9 means 8 and 18 means
// 17.
static_assert(!std::is_constructible_v<DisplayText, const char (&)[9]>);
static_assert(!std::is_constructible_v<DisplayText, const char (&)[18]>);
static_assert(!std::is_constructible_v<DisplayText, const char*>);

TEST_F(Display, ADisplayTextFillsTheWholeLine) {
  lcd_show(DisplayText("CODE OK         "));
  EXPECT_EQ(test::unit_bytes(bus.log, 3).size(), 16u);
  // A formatted buffer gives its first 16 characters, whatever follows them.
  const char formatted[20] = "ERASING SECT. 12xy";
  lcd_show(DisplayText::first_of(formatted));
  // The log still holds the first text's 16 characters, so the total is 32; the trailing "xy" was
  // not sent.
  EXPECT_EQ(test::unit_bytes(bus.log, 3).size(), 32u);
  EXPECT_EQ(test::display_contents(transfers()), "ERASING SECT. 12");
}

}  // namespace
