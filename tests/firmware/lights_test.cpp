/*
 * Checks the light patterns and the fatal blink by running the panel code against a scripted bus
 * and decoding the panel transfers its log recorded. The step and the pattern are globals that
 * outlive a test, so the tests reset them before stepping. The timer has to be running before
 * panel code that waits, or its delays would not end. Clearing the log after the setup leaves just
 * the traffic under test.
 */
#include "panel/lights.h"

#include <gtest/gtest.h>

#include <vector>

#include "board/address_map.h"
#include "panel/fatal_alert.h"
#include "panel/panel_bus.h"
#include "panel_decode.h"
#include "scripted_bus.h"

namespace {

using test::PanelTransfer;

struct Lights : ::testing::Test {
  Lights() {
    test::run_timer(bus, 500);
    panel_init();
    lights_reset();
    bus.log.clear();
  }
  std::vector<uint32_t> sent() const { return test::unit_bytes(bus.log, kUnitLights); }
  test::ScriptedBus bus;
};

TEST_F(Lights, ResetClearsTheStateAndSendsAllOff) {
  lightStep = 7;
  lightPattern = 0xAB;
  lights_reset();
  EXPECT_EQ(lightStep, 0);
  EXPECT_EQ(lightPattern, 0u);
  EXPECT_EQ(test::panel_transfers(bus.log), (std::vector<PanelTransfer>{{0, 0x00}}));
}

TEST_F(Lights, AdvancesRunThroughTheProgressSteps) {
  // After step 9 the sequence goes back to 6, not to 1. Steps 4 and 5 both have pattern 0x00, and
  // each still sends its byte.
  const struct {
    int32_t step;
    uint32_t pattern;
  } expected[] = {{1, 0xD0}, {2, 0xD4}, {3, 0xDC}, {4, 0x00}, {5, 0x00}, {6, 0xDC}, {7, 0xF4},
                  {8, 0xF8}, {9, 0x2C}, {6, 0xDC}, {7, 0xF4}, {8, 0xF8}, {9, 0x2C}};
  std::vector<uint32_t> patterns;
  for (const auto& e : expected) {
    lights_step(1);
    EXPECT_EQ(lightStep, e.step);
    EXPECT_EQ(lightPattern, e.pattern) << "step " << e.step;
    patterns.push_back(e.pattern);
  }
  EXPECT_EQ(sent(), patterns);
}

TEST_F(Lights, StatusStepsAlternate) {
  // Setting the step sends nothing; the next advance moves on from it, to 17, and 18 then leads
  // back to 17.
  lights_set_step(16);
  EXPECT_TRUE(bus.log.empty());
  const struct {
    int32_t step;
    uint32_t pattern;
  } expected[] = {{17, 0x0C}, {18, 0xF0}, {17, 0x0C}, {18, 0xF0}, {17, 0x0C}};
  for (const auto& e : expected) {
    lights_step(1);
    EXPECT_EQ(lightStep, e.step);
    EXPECT_EQ(lightPattern, e.pattern);
  }
  EXPECT_EQ(sent(), (std::vector<uint32_t>{0x0C, 0xF0, 0x0C, 0xF0, 0x0C}));
}

TEST_F(Lights, TogglesFlipTheCurrentGroupAndAdvancesOverrideThem) {
  lights_step(0);  // step 0, straight after the reset
  EXPECT_EQ(sent(), (std::vector<uint32_t>{0xD0}));
  lights_reset();
  for (int i = 0; i < 6; ++i) lights_step(1);
  bus.log.clear();
  // Six advances leave 0xDC. The first toggle flips bit 0x20 to give 0xFC, the second flips it
  // back, and the advance sends step 7's 0xF4.
  lights_step(0);
  lights_step(0);
  lights_step(1);
  EXPECT_EQ(sent(), (std::vector<uint32_t>{0xFC, 0xDC, 0xF4}));

  lights_reset();
  for (int i = 0; i < 6; ++i) lights_step(1);
  // A single toggle leaves 0xFC showing, yet the advance gives the same 0xF4: it sets the whole
  // pattern.
  lights_step(0);
  lights_step(1);
  EXPECT_EQ(lightPattern, 0xF4u);
}

struct BlinkCase {
  int advances;
  uint32_t frozen;
};

TEST(FatalBlink, FreezesThePatternAndBlinksTheDisplay) {
  // The frozen pattern is the current one toggled once: 0xDC becomes 0xFC after six advances, and
  // 0x00 becomes 0xD0 straight after a reset.
  for (const BlinkCase c : {BlinkCase{6, 0xFC}, BlinkCase{0, 0xD0}}) {
    test::ScriptedBus bus;
    test::run_timer(bus, 500);
    panel_init();
    lights_reset();
    for (int i = 0; i < c.advances; ++i) lights_step(1);
    bus.log.clear();

    // Three display phases: stop as the first lights transfer of the third begins.
    int dataWrites = 0;
    // The sum is 1004. That last write has no control writes after it, so the decoder drops it and
    // 1003 transfers remain to compare.
    bus.onAccess = [&](const test::BusAccess& a) {
      if (a.address == board::kPanelData && ++dataWrites == 1 + 500 + 1 + 500 + 1 + 1)
        throw test::RunStopped{"third phase"};
    };
    EXPECT_EQ(test::run_until_stopped(fatal_blink), "third phase");

    std::vector<PanelTransfer> flicker;
    for (int i = 0; i < 250; ++i) {
      flicker.push_back({0, c.frozen});
      flicker.push_back({0, 0xFF});
    }
    std::vector<PanelTransfer> expected = {{2, 0x0C}};
    expected.insert(expected.end(), flicker.begin(), flicker.end());
    expected.push_back({2, 0x08});
    expected.insert(expected.end(), flicker.begin(), flicker.end());
    expected.push_back({2, 0x0C});
    EXPECT_EQ(test::panel_transfers(bus.log), expected) << "after " << c.advances << " advances";
    EXPECT_EQ(lightPattern, c.frozen);

    // The alert line goes low first and stays low.
    auto controls = bus.accesses_at(board::kPanelControl, board::kPanelControl);
    EXPECT_EQ(controls.front(), test::W16(board::kPanelControl, 0x1D00));
    for (const auto& a : controls) EXPECT_EQ(a.value & kAlertLine, 0u);
  }
}

TEST(FatalBlink, EachHalfFlickerWaitsAMillisecond) {
  test::ScriptedBus bus;
  test::run_timer(bus, 100);
  panel_init();
  bus.accessLimit = 400;
  test::run_until_stopped(fatal_blink);
  std::vector<size_t> data;
  for (size_t i = 0; i < bus.log.size(); ++i)
    if (bus.log[i].address == board::kPanelData) data.push_back(i);
  // The first data write is the display command, so entries 1 and 2 are the first two lights
  // bytes.
  ASSERT_GE(data.size(), 3u);
  // From one lights byte to the next: 40 us in the transfer, then 1000 us.
  uint32_t timer = 0;
  for (size_t i = data[1]; i < data[2]; ++i)
    if (bus.log[i].address == board::kTimerCount) ++timer;
  // At 100 ticks a read, the bounds of 2544 and 2944 ticks admit 26 to 29 timer reads.
  EXPECT_GE(timer * 100, 97u + 2447u);
  EXPECT_LE(timer * 100, 97u + 2447u + 4 * 100);
}

}  // namespace
