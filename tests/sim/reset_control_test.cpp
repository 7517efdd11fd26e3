// The reset control register: the two writes of the reset sequence, and only they,
// restart the board.
#include "sim/reset_control.h"

#include <gtest/gtest.h>

namespace {

TEST(ResetControl, BitFifteenRestartsTheBoardOnlyOnceTheResetFunctionIsSelected) {
  struct Case {
    uint32_t before;
    uint32_t written;
    bool resets;
  };
  const Case cases[] = {
      {0x00000093, 0x00008093, true},
      {0xABCD0093, 0x12348093, true},  // bits 31 to 16 play no part
      {0x00008093, 0x00008093, true},  // bit 15 already set: the function is still selected
      {0x00010093, 0x00018093, true},
      {0x00000000, 0x00008093, false},  // the function selected in the same write: not yet
      {0x00000193, 0x00008093, false},
      {0x00000093, 0x00008193, false},  // another function with bit 15
      {0x00000093, 0x00000093, false},
      {0x00000093, 0x00010093, false},  // bit 16 is not bit 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " then " << c.written);
    sim::ResetControl reg(c.before);
    int resets = 0;
    uint32_t told = 0;
    reg.onReset = [&](uint32_t value) {
      ++resets;
      told = value;
    };
    reg.write(c.written);
    EXPECT_EQ(reg.read(), c.written);
    EXPECT_EQ(resets, c.resets ? 1 : 0);
    EXPECT_EQ(told, c.resets ? c.written : 0u);
  }
}

TEST(ResetControl, TheSequenceOfTwoWritesFromAnyValue) {
  sim::ResetControl reg(0xABCD1234);
  int resets = 0;
  reg.onReset = [&](uint32_t) { ++resets; };
  const uint32_t high = reg.read() & 0xFFFF0000;
  reg.write(high | 0x8093);
  EXPECT_EQ(resets, 0);
  reg.write(high | 0x0093);
  EXPECT_EQ(resets, 0);
  reg.write(high | 0x8093);
  EXPECT_EQ(resets, 1);
}

}  // namespace
