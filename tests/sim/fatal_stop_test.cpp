// The arena's fatal stop on the board: an image with more sections than the work
// memory can list. The message goes to the display and, with the mirror pin
// driven low, to both serial ports.
#include <gtest/gtest.h>

#include <regex>

#include "run_fixture.h"

namespace simtest {
namespace {

TEST(FatalStop, OutOfMemoryReachesBothPortsAndTheDisplay) {
  test_support::UpdateImage image = small_image();
  // 52 bytes a list entry: ten thousand and some fill the 512 KiB arena.
  for (int i = 0; i < 10100; ++i) {
    test_support::ImageSection s;
    s.name = ".s";
    s.fileAlign = 1;
    image.payloads.push_back(s);
  }
  sim::RunOptions options = options_for(build(image));
  options.gpio[1] = 0x0000FFFF;
  sim::RunResult r = sim::run_host(options);
  EXPECT_EQ(r.outcome, sim::Outcome::kFatalAlert) << r.details;
  EXPECT_TRUE(std::regex_match(r.mirror, std::regex("Out of memory [0-9a-f]+ 800000"))) << r.mirror;
  ASSERT_GE(r.console.size(), r.mirror.size());
  EXPECT_EQ(r.console.substr(r.console.size() - r.mirror.size()), r.mirror);
  EXPECT_EQ(r.displayText, r.mirror.substr(0, 16));
  EXPECT_TRUE(r.alertLow);
  EXPECT_TRUE(r.erasedSectors.empty());
  EXPECT_TRUE(r.writtenSectors.empty());
  // Pin 47 low, the other pins as the loader left them.
  bool pinLow = false;
  for (const sim::Event& e : r.events) {
    if (const auto* g = e.as<sim::GpioWrite>()) pinLow = g->address == 0x90600034 && g->value == 0x00007FFF;
  }
  EXPECT_TRUE(pinLow);
  for (const sim::Violation& v : r.protocolViolations) ADD_FAILURE() << v.text;
  for (const sim::Violation& v : r.timingViolations) ADD_FAILURE() << v.text;
}

}  // namespace
}  // namespace simtest
