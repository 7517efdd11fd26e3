/*
 * Runs the updater's entry point on a scripted bus whose RAM holds a small built image, then
 * judges it by what it left behind: the bus log, the console bytes and the arena pointers. SetUp
 * must place the image before a test damages it or starts the run. Neither run is left to return:
 * an access hook throws in one, and an access limit ends the other.
 */
#include "updater/updater_main.h"

#include <gtest/gtest.h>

#include <string>

#include "board/address_map.h"
#include "firmware_fixture.h"
#include "image/section_table.h"
#include "image_builder.h"
#include "panel_decode.h"
#include "scripted_bus.h"
#include "updater/arena.h"

using namespace test;

namespace {

struct UpdaterMain : ::testing::Test {
  ScriptedBus bus{0, 32u << 20};
  ImageBuilder image;
  void SetUp() override {
    run_timer(bus, 10000);
    bus.script(0x50000002, {0x005F});
    image.add({.name = ".uboot", .bytes = pattern_bytes(0x20)})
        .add({.name = ".linux", .bytes = pattern_bytes(0x20)})
        .add({.name = ".rom", .bytes = pattern_bytes(0x20)})
        .add({.name = ".info", .bytes = pattern_bytes(0x10)})
        .add({.name = ".fpga", .bytes = pattern_bytes(0x100)});
    image.place(bus, kImage);
  }
  std::string console() const { return bus.serial_bytes(board::kConsoleData); }
};

TEST_F(UpdaterMain, StartsThePanelThenListsTheImageThenUpdates) {
  // Stop once every check has passed: the FPGA sector comparison.
  bus.onAccess = [](const BusAccess& a) {
    if (a.kind == BusAccess::kRead && a.address == 0x50010018) throw RunStopped{"staging"};
  };
  EXPECT_EQ(run_until_stopped([] { updater_main(kImage, 0x12345678); }), "staging");

  // The panel start-up comes first of all, before any console output.
  ASSERT_FALSE(bus.log.empty());
  EXPECT_EQ(bus.log.front(), W16(board::kPanelEnable, 0x0001));
  const std::string out = console();
  EXPECT_TRUE(out.starts_with(kTitle + "         .uboot  0x00000000  0x01000100  0x00000020\r\n\r")) << out;
  EXPECT_NE(out.find("      .shstrtab"), std::string::npos);
  EXPECT_NE(out.find("Image sz = "), std::string::npos);
  // The list and then the staging buffer come from the arena at 0x780000.
  EXPECT_EQ(find_section(".uboot").address(), board::kArenaBase);
  EXPECT_EQ(arenaEnd, 0x800000u);
  // Six list entries of 52 bytes, the five added sections and .shstrtab, take 0x138 bytes; with
  // the 0x10000 staging buffer the next free address is 0x790138.
  EXPECT_EQ(arenaNext, board::kArenaBase + 6 * 52 + 0x10000);
}

TEST_F(UpdaterMain, RefusedHeaderStillStartsThePanelAndStopsAtTheFirstLookup) {
  // Clearing one byte is enough to have the header refused. No list is then built, which is why
  // arenaNext must still be at the base.
  bus.ram[kImage] = 0;
  bus.accessLimit = 200000;
  EXPECT_EQ(run_until_stopped([] { updater_main(kImage, 0); }), "limit");
  EXPECT_EQ(bus.log.front(), W16(board::kPanelEnable, 0x0001));
  EXPECT_EQ(console(), kTitle + "Bad Image !!\r\r\n");
  EXPECT_EQ(display_history(bus.log), "WRITING CODE      INVALID CODE  ");
  EXPECT_EQ(arenaNext, board::kArenaBase);
}

}  // namespace
