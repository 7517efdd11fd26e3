// The GPIO output registers, driven directly: each reads back, a change is an event.
#include "sim/gpio.h"

#include <gtest/gtest.h>

namespace {

struct Recorded {
  sim::SimClock clock;
  sim::Recorder recorder{clock};
};

TEST(Gpio, EachOutputReadsBackAndAChangeIsAnEventNamingItsAddress) {
  Recorded rec;
  const uint32_t start[] = {0x11111111, 0x22222222, 0x33333333};
  sim::Gpio gpio(0x90600000, rec.recorder, start);
  EXPECT_EQ(gpio.read(0x030), 0x11111111u);
  EXPECT_EQ(gpio.read(0x034), 0x22222222u);
  EXPECT_EQ(gpio.read(0x120), 0x33333333u);

  gpio.write(0x034, 0x22222222);  // the same again: no change, no event
  EXPECT_TRUE(rec.recorder.events().empty());
  rec.clock.nowNs = 500;
  gpio.write(0x120, 0x00C0FFEE);
  EXPECT_EQ(gpio.read(0x120), 0x00C0FFEEu);
  EXPECT_EQ(gpio.read(0x030), 0x11111111u);
  EXPECT_EQ(gpio.read(0x034), 0x22222222u);
  ASSERT_EQ(rec.recorder.events().size(), 1u);
  const sim::Event& e = rec.recorder.events()[0];
  EXPECT_EQ(e.timeNs, 500u);
  ASSERT_NE(e.as<sim::GpioWrite>(), nullptr);
  EXPECT_EQ(*e.as<sim::GpioWrite>(), (sim::GpioWrite{0x90600120, 0x00C0FFEE}));
}

}  // namespace
