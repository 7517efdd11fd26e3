/*
 * Feeds show_final_status one hand-over word at a time and checks which of three outcomes follows:
 * a plain return, a CPU reset, or an endless status display. The console line is the same in each
 * tested case, so the outcomes are told apart by the accesses made after the word was read. The
 * endless display is cut by a bus hook that counts light patterns. Between them the tests cover
 * the words 0 to 16 and two large values.
 */
#include "updater/final_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/address_map.h"
#include "firmware_fixture.h"
#include "image_builder.h"
#include "panel_decode.h"
#include "scripted_bus.h"

using namespace test;

namespace {

const std::string kEndLine = "\r\n\rCODE OK\r\n\r";

struct FinalStatus : ::testing::Test {
  ScriptedBus bus{0, 1u << 20};
  void SetUp() override { run_timer(bus, 10000); }
  std::string console() const { return bus.serial_bytes(board::kConsoleData); }
  // Every access after the hand-over word was read.
  std::vector<BusAccess> after_handover() const {
    // Comparing each entry with a read that carries the entry's own value matches the first read
    // of the word, whatever it returned.
    for (size_t i = 0; i < bus.log.size(); ++i)
      if (bus.log[i] == R32(board::kHandoverWord, bus.log[i].value))
        return {bus.log.begin() + static_cast<long>(i) + 1, bus.log.end()};
    return {};
  }
};

TEST_F(FinalStatus, ReturnValuesHandControlBackUntouched) {
  for (uint32_t value : {1u, 3u, 5u, 7u, 9u, 10u, 11u, 12u, 13u, 15u, 16u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    // The console text is rebuilt from the whole log, so the previous value's line has to go
    // first.
    bus.log.clear();
    bus.script(board::kHandoverWord, {value});
    EXPECT_EQ(show_final_status(), 0);
    EXPECT_EQ(console(), kEndLine);
    EXPECT_TRUE(after_handover().empty());
  }
}

TEST_F(FinalStatus, ResetValuesResetTheCpuRightAfterTheLine) {
  for (uint32_t value : {2u, 6u, 8u, 14u}) {
    SCOPED_TRACE(value);
    bus.log.clear();
    bus.script(board::kHandoverWord, {value});
    bus.script(board::kResetControl, {0xABCD1234});
    EXPECT_EQ(run_until_stopped([] { show_final_status(); }), "wait-forever");
    EXPECT_EQ(console(), kEndLine);
    // Comparing the full list also proves that nothing else touches the bus between the hand-over
    // read and the reset.
    EXPECT_EQ(after_handover(), (std::vector<BusAccess>{R32(board::kResetControl, 0xABCD1234),
                                                        W32(board::kResetControl, 0xABCD0093),
                                                        W32(board::kResetControl, 0xABCD8093)}));
  }
}

// The status loop restarts the panel, shows its text and alternates two light
// patterns without end; the run is cut after a number of light patterns.
struct StatusLoop {
  std::string text;
  std::vector<uint32_t> lights;
  std::vector<BusAccess> log;
};

StatusLoop run_status_loop(ScriptedBus& bus, uint32_t value, size_t patterns) {
  bus.log.clear();
  bus.script(board::kHandoverWord, {value});
  size_t seen = 0;
  // Set to 0 by a panel data write and back to -1 by the next control write, so a transfer is
  // looked at once, at the first control write after its data.
  int pending = -1;
  bus.onAccess = [&](const BusAccess& a) {
    if (a.kind != BusAccess::kWrite) return;
    if (a.address == board::kPanelData) pending = 0;
    if (a.address == board::kPanelControl && pending == 0) {
      pending = -1;
      // The run ends at pattern number patterns + 1, which leaves the wanted number complete: with
      // 6, the seventh throws and six are decoded.
      if ((a.value & 0x1D80) == 0x1900 && ++seen > patterns) throw RunStopped{"seen"};
    }
  };
  std::string why = run_until_stopped([] { show_final_status(); });
  // The hook holds references to this function's locals, so it must be gone before they are.
  bus.onAccess = nullptr;
  EXPECT_EQ(why, "seen");
  return {display_history(bus.log), unit_bytes(bus.log, 0), bus.log};
}

TEST_F(FinalStatus, CodeOkHoldsItsTextWithAlternatingLights) {
  StatusLoop loop = run_status_loop(bus, 0, 6);
  EXPECT_EQ(console(), kEndLine);
  // The history joins every character sent, so equality with one 16-character text also shows that
  // the text was not sent again while the lights changed.
  EXPECT_EQ(loop.text, "CODE OK         ");
  EXPECT_EQ(loop.lights, (std::vector<uint32_t>{0x00, 0x0C, 0xF0, 0x0C, 0xF0, 0x0C}));
  // The display was restarted and cleared before the text.
  std::vector<uint32_t> instructions = unit_bytes(loop.log, 2);
  ASSERT_FALSE(instructions.empty());
  EXPECT_NE(std::find(instructions.begin(), instructions.end(), 0x01u), instructions.end());
}

TEST_F(FinalStatus, LanFailedHoldsItsTextWithTheSameLights) {
  StatusLoop loop = run_status_loop(bus, 4, 5);
  EXPECT_EQ(console(), kEndLine);
  EXPECT_EQ(loop.text, "DLL_LAN FAILED  ");
  EXPECT_EQ(loop.lights, (std::vector<uint32_t>{0x00, 0x0C, 0xF0, 0x0C, 0xF0}));
}

}  // namespace
