// The host side's one way of printing numbers in hexadecimal and simulated times.
#include "sim/text_format.h"

#include <gtest/gtest.h>

#include "sim/number_text.h"

namespace {

using sim::HexCase;

// Pins the exact text of the hexadecimal and seconds helpers with tables of inputs and expected
// strings, and feeds the hexadecimal forms back through read_number to show that padding and
// letter case lose nothing.
TEST(TextFormat, HexFormsPadAndKeepTheirCase) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {sim::hex(0), "0x0"},
      {sim::hex(0x1A000), "0x1a000"},
      {sim::hex(UINT64_MAX), "0xffffffffffffffff"},
      {sim::hex32(0x1A000), "0x0001A000"},
      {sim::hex32(UINT32_MAX), "0xFFFFFFFF"},
      {sim::hex_width(0x1A000, 1), "0x1A000"},   // a fault spec's offset
      {sim::hex_width(0x1A000, 6), "0x01A000"},  // a flash address on the pages
      {sim::hex_width(0xAB, 2), "0xAB"},
      {sim::hex_width(0xABC, 2), "0xABC"},  // never cut to the width
      {sim::hex_width(0xAB, 2, HexCase::kLower), "0xab"},
      {sim::hex_width(0xC0DE, 8, HexCase::kLower), "0x0000c0de"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(TextFormat, HexReadsBackAsTheSameNumber) {
  for (uint64_t value : {uint64_t{0}, uint64_t{0xA0}, uint64_t{0x3FFFFE}, uint64_t{UINT64_MAX}}) {
    // For UINT64_MAX the width of 8 is exceeded by 16 digits, so this also covers a number longer
    // than its padding.
    for (const std::string& text : {sim::hex(value), sim::hex_width(value, 1), sim::hex_width(value, 8)}) {
      // The limit is the largest 64-bit value, so that UINT64_MAX itself is accepted.
      const sim::NumberText n = sim::read_number(text, UINT64_MAX);
      EXPECT_EQ(n.status, sim::NumberText::kNumber) << text;
      EXPECT_EQ(n.value, value) << text;
    }
  }
}

TEST(TextFormat, SecondsRoundToTheirDecimals) {
  struct Case {
    uint64_t ns;
    int decimals;
    const char* expected;
  };
  // Rounding is to the nearest: 500'001 ns is 0.000500001 s, just over half a millisecond, and
  // gives 0.001, while 499 ns stays under half a microsecond and gives zero.
  const Case cases[] = {
      {0, 6, "0.000000 s"},
      {12'345'678'901, 6, "12.345679 s"},
      {12'345'678'901, 3, "12.346 s"},
      {12'345'678'901, 9, "12.345678901 s"},
      {499, 6, "0.000000 s"},
      {500'001, 3, "0.001 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::seconds(c.ns, c.decimals), c.expected) << c.ns;
  // Without a second argument there are six decimals.
  EXPECT_EQ(sim::seconds(1'500'000'000), "1.500000 s");
}

}  // namespace
