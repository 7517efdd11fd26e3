// The one reader of numbers given as text, for the command line, the fault specs,
// the debugger's port and the packer's time stamp.
#include "sim/number_text.h"

#include <gtest/gtest.h>

namespace {

using sim::NumberText;

TEST(NumberText, ReadsDecimalAndHexadecimalUpToTheLimit) {
  struct Case {
    const char* text;
    uint64_t max;
    NumberText::Status status;
    // Compared only when status is kNumber; the 0 in the other rows is a filler and says nothing
    // of value after a refusal.
    uint64_t value;
  };
  // Rows sit on both sides of a limit: 18446744073709551615 is 2^64 - 1 and passes, one more is
  // kTooLarge. The long row of nines with an x is both too large and malformed and must give
  // kNotANumber, so a reader may not settle on kTooLarge at the digit that overflows; it has to
  // look at the rest of the text first.
  const Case cases[] = {
      {"0", UINT64_MAX, NumberText::kNumber, 0},
      {"00042", UINT64_MAX, NumberText::kNumber, 42},
      {"0x1F", UINT64_MAX, NumberText::kNumber, 0x1F},
      {"0XaB", UINT64_MAX, NumberText::kNumber, 0xAB},
      {"18446744073709551615", UINT64_MAX, NumberText::kNumber, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, NumberText::kTooLarge, 0},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, NumberText::kNumber, UINT64_MAX},
      {"0x10000000000000000", UINT64_MAX, NumberText::kTooLarge, 0},
      {"4294967295", UINT32_MAX, NumberText::kNumber, UINT32_MAX},
      {"4294967296", UINT32_MAX, NumberText::kTooLarge, 0},
      {"0x10000", 0xFFFF, NumberText::kTooLarge, 0},
      {"99999999999999999999999x", UINT64_MAX, NumberText::kNotANumber, 0},
      {"", UINT64_MAX, NumberText::kNotANumber, 0},
      {"0x", UINT64_MAX, NumberText::kNotANumber, 0},
      {"12a", UINT64_MAX, NumberText::kNotANumber, 0},
      {"-1", UINT64_MAX, NumberText::kNotANumber, 0},
      {" 1", UINT64_MAX, NumberText::kNotANumber, 0},
      {"0x1g", UINT64_MAX, NumberText::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    const NumberText n = sim::read_number(c.text, c.max);
    EXPECT_EQ(n.status, c.status) << "'" << c.text << "'";
    if (c.status == NumberText::kNumber) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

// Decimal only: a 0x prefix is no number, whatever follows it.
TEST(NumberText, DecimalOnlyTakesNoHexadecimal) {
  // 65535 is 0xFFFF, so the limit itself is still accepted.
  EXPECT_EQ(sim::read_number("65535", 0xFFFF, sim::Digits::kDecimal).value, 65535u);
  EXPECT_EQ(sim::read_number("65536", 0xFFFF, sim::Digits::kDecimal).status, NumberText::kTooLarge);
  // "0x10" starts with a valid 0 and fails at the x; "1F" has no prefix and fails at the F.
  for (const char* text : {"0x10", "0X0", "1F", ""})
    EXPECT_EQ(sim::read_number(text, UINT64_MAX, sim::Digits::kDecimal).status, NumberText::kNotANumber)
        << text;
}

}  // namespace
