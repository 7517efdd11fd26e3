/*
 * Checks where accesses to board addresses end up. Those inside the bus's RAM block change bus.ram
 * and leave no log entry, while those outside become logged bus accesses; a typed pointer that
 * reaches outside stops the run instead.
 */
#include "board/board_ram.h"

#include <gtest/gtest.h>

#include "image/section_table.h"
#include "scripted_bus.h"

using namespace test;

namespace {

TEST(BoardRam, AccessesInsideTheBlockStayInHostMemory) {
  ScriptedBus bus(0x1000, 0x100);
  board::ram_write8(0x1010, 0xAB);
  board::ram_store(0x1020, "\x34\x12\x78\x56", 4);
  EXPECT_EQ(bus.ram[0x10], 0xAB);
  EXPECT_EQ(board::ram_read16(0x1020), 0x1234);
  EXPECT_EQ(board::ram_read32(0x1020), 0x56781234u);
  board::ram_copy(0x1030, 0x1020, 4);
  board::ram_fill(0x1034, 0xFF, 2);
  // The read spans both writes: 78 56 from the copy, then FF FF from the fill.
  EXPECT_EQ(board::ram_read32(0x1032), 0xFFFF5678u);
  EXPECT_TRUE(bus.log.empty());
}

TEST(BoardRam, AccessesOutsideTheBlockGoToTheBus) {
  ScriptedBus bus(0x1000, 0x100);
  bus.script(0x50000000, {0x5A});
  EXPECT_EQ(board::ram_read8(0x50000000), 0x5A);
  board::ram_write8(0x0FFF, 1);
  // A copy that straddles the block's end goes byte by byte: the in-block part
  // to host memory, the rest to the bus.
  board::ram_fill(0x10FF, 0x77, 2);
  EXPECT_EQ(bus.ram[0xFF], 0x77);
  EXPECT_EQ(bus.log, (std::vector<BusAccess>{R8(0x50000000, 0x5A), W8(0x0FFF, 1), W8(0x1100, 0x77)}));
}

TEST(BoardRam, TypedPointerOutsideTheBlockEndsTheRun) {
  ScriptedBus bus(0x1000, 0x100);
  // The block ends at 0x1100. The size field lies 44 bytes into the entry, so for the second
  // pointer it is at 0x111C, outside.
  board::BoardPtr<SectionEntry> inside(0x1000), straddling(0x10F0);
  inside->size = 7;
  EXPECT_EQ(board::ram_read32(0x1000 + 44), 7u);
  EXPECT_EQ(run_until_stopped([&] { straddling->size = 1; }), "ram-fault");
}

}  // namespace
