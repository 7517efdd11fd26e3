/*
 * Pins down the exact register traffic of the panel bus. A transfer plays a four-step cycle for a
 * key row, puts out the data byte, waits, plays a second cycle for the unit and reads the key
 * input. The key row alternates from transfer to transfer, and the control mirror carries the
 * other control lines, such as the alert line, through the cycles.
 */
#include "panel/panel_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "board/address_map.h"
#include "panel_decode.h"
#include "scripted_bus.h"

namespace {

using test::BusAccess;
using test::R16;
using test::W16;

constexpr uint32_t kStrobe = board::kPanelStrobe;
constexpr uint32_t kControl = board::kPanelControl;
constexpr uint32_t kData = board::kPanelData;
constexpr uint32_t kInput = board::kPanelInput;
constexpr uint32_t kTimer = board::kTimerCount;

// The panel's own accesses, without the timer reads of the delays.
std::vector<BusAccess> panel_accesses(const test::ScriptedBus& bus) {
  return bus.accesses_at(board::kPanelBase, board::kPanelBase + 0xFF);
}

std::vector<uint32_t> control_writes(const test::ScriptedBus& bus) {
  std::vector<uint32_t> out;
  for (const auto& a : bus.accesses_at(kControl, kControl)) out.push_back(a.value);
  return out;
}

// A started panel that has made one transfer: the control register rests at
// 0x1F00 and the next transfer samples key row 1.
struct RunningPanel : ::testing::Test {
  RunningPanel() {
    test::run_timer(bus, 10);
    panel_init();
    panel_transfer(kUnitLights, 0);
    bus.log.clear();
  }
  test::ScriptedBus bus;
};

TEST(PanelBus, InitWritesTheStartValuesInOrder) {
  test::ScriptedBus bus;
  // A stale row 1 shows that the init itself sets the row back to 0.
  keyRow = 1;
  panel_init();
  const std::vector<BusAccess> expected = {
      W16(board::kPanelEnable, 0x0001),  W16(kControl, 0x1F80), W16(board::kPanelDirection, 0x00FF),
      W16(board::kPanelDivider, 0x09C5), W16(kStrobe, 0x0002),  W16(kStrobe, 0x0000)};
  EXPECT_EQ(bus.log, expected);
  EXPECT_EQ(controlMirror, 0x1F80);
  EXPECT_EQ(keyRow, 0u);
}

TEST_F(RunningPanel, WorkedExampleToTheDisplayDataUnit) {
  bus.script(kInput, {0xAB5A});
  panel_transfer(kUnitDisplayData, 0x41);
  // The second step tells the cycles apart: 0x0B00 is key row 1 and 0x1600 is unit 3. The input is
  // read last, yet it is stored under row 1, the row that the first cycle selected, and the next
  // row is then 0.
  const std::vector<BusAccess> expected = {
      W16(kStrobe, 0x0002),  W16(kStrobe, 0x0000),  W16(kControl, 0x1B00), W16(kControl, 0x0B00),
      W16(kControl, 0x1B00), W16(kControl, 0x1F00), W16(kData, 0x0041),    W16(kStrobe, 0x0002),
      W16(kStrobe, 0x0000),  W16(kControl, 0x1700), W16(kControl, 0x1600), W16(kControl, 0x1700),
      W16(kControl, 0x1F00), R16(kInput, 0xAB5A)};
  EXPECT_EQ(panel_accesses(bus), expected);
  EXPECT_EQ(keyState[1], 0x5A);  // only the low byte of the input
  EXPECT_EQ(keyState[0], 0);
  EXPECT_EQ(keyRow, 0u);
}

TEST_F(RunningPanel, DataByteSettlesFortyMicrosecondsBeforeTheUnitCycle) {
  panel_transfer(kUnitDisplayData, 0x41);
  size_t data = 0, secondStrobe = 0, reads = 0;
  for (size_t i = 0; i < bus.log.size(); ++i) {
    const auto& a = bus.log[i];
    if (a.address == kData) data = i;
    // Two strobes match; the later one overwrites the earlier, which leaves the strobe that opens
    // the unit cycle.
    if (a == W16(kStrobe, 0x0002)) secondStrobe = i;
    if (a.address == kTimer) {
      EXPECT_GT(i, data);
      ++reads;
    }
  }
  EXPECT_LT(data, secondStrobe);
  // 97 ticks at 10 ticks a reading: the start reading and ten more.
  EXPECT_EQ(reads, 11u);
  EXPECT_GT(secondStrobe, data + reads);
}

TEST(PanelBus, FirstTransferAfterInitSamplesKeyRowZero) {
  test::ScriptedBus bus;
  test::run_timer(bus, 10);
  panel_init();
  bus.script(kInput, {0x1234});
  panel_transfer(kUnitLights, 0x00);
  // 0x1F80 is the init's own write. Row 0's four steps follow, with 0x0700 as the second, then
  // unit 0's four, with 0x1A00 as the second.
  const std::vector<uint32_t> expected = {0x1F80, 0x1700, 0x0500 | 0x0200, 0x1700, 0x1F00,
                                          0x1B00, 0x1A00, 0x1B00,          0x1F00};
  EXPECT_EQ(control_writes(bus), expected);
  EXPECT_EQ(keyState[0], 0x34);
  EXPECT_EQ(keyRow, 1u);
}

TEST(PanelBus, KeyRowsAlternateWhateverTheUnit) {
  test::ScriptedBus bus;
  test::run_timer(bus, 10);
  panel_init();
  // Rows 0, 1, 0, 1, 0 take these values in turn, so row 1 ends with 0x44. The second init
  // restarts at row 0, and the sixth transfer finds the script used up, so row 0's 0x55 is
  // replaced by 0.
  bus.script(kInput, {0x11, 0x22, 0x33, 0x44, 0x55});
  for (panel_unit unit :
       {kUnitLights, kUnitDisplayInstruction, kUnitDisplayData, kUnitDisplayData, kUnitLights})
    panel_transfer(unit, 0x20);
  panel_init();
  panel_transfer(kUnitDisplayInstruction, 0x01);
  EXPECT_EQ(test::key_rows_sampled(bus.log), (std::vector<int>{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(keyState[0], 0x00);  // the last transfer's input read the fallback 0
  EXPECT_EQ(keyState[1], 0x44);
  const std::vector<test::PanelTransfer> expected = {{0, 0x20}, {2, 0x20}, {3, 0x20},
                                                     {3, 0x20}, {0, 0x20}, {2, 0x01}};
  EXPECT_EQ(test::panel_transfers(bus.log), expected);
}

TEST_F(RunningPanel, AlertLineStaysLowInLaterCycles) {
  panel_transfer(kUnitLights, 0);  // back to key row 0
  bus.log.clear();
  alert_on();
  panel_transfer(kUnitDisplayInstruction, 0x0C);
  // Each value is the usual one without 0x0200: row 0's first step 0x1700 becomes 0x1500 and the
  // resting 0x1F00 becomes 0x1D00. The first entry is alert_on's own write.
  const std::vector<uint32_t> expected = {0x1D00, 0x1500, 0x0500, 0x1500, 0x1D00,
                                          0x0500, 0x0400, 0x0500, 0x1D00};
  EXPECT_EQ(control_writes(bus), expected);
  EXPECT_EQ(controlMirror, 0x1D00);
}

TEST_F(RunningPanel, LinesOutsideTheCycleMaskPassThrough) {
  controlMirror = 0xFFFF;
  panel_transfer(kUnitDisplayInstruction, 0);
  // With all 16 mirror bits set, the lines outside 0x1D80 must read 0xE27F in each step; a cycle
  // that wrote plain constants would drop them.
  for (uint32_t v : control_writes(bus)) EXPECT_EQ(v & ~0x1D80u, 0xE27Fu) << std::hex << v;
  EXPECT_EQ(control_writes(bus).front(), 0xFB7Fu);  // bits 7 and 10 cleared, key row 1's first step
}

TEST_F(RunningPanel, OnlyTheLowBitsOfTheUnitCountAndTheByteFillsTheDataLines) {
  // 0x103 and 3 share their low two bits, so this plays unit 3's cycle.
  panel_transfer(static_cast<panel_unit>(0x103), 0xC3);
  panel_transfer(kUnitLights, 0xFF);
  const std::vector<test::PanelTransfer> expected = {{3, 0xC3}, {0, 0xFF}};
  EXPECT_EQ(test::panel_transfers(bus.log), expected);
  for (const auto& a : bus.accesses_at(kData, kData)) EXPECT_LE(a.value, 0xFFu);
}

}  // namespace
