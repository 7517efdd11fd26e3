/*
 * Checks the arena, which hands out consecutive blocks from the range given to arena_init and
 * moves arenaNext past each one. A request that cannot be met does not return: it ends in the
 * fatal stop, whose endless loop runs into the bus access limit, so stop() yields "limit" and the
 * tests read the reason from the console bytes.
 */
#include "updater/arena.h"

#include <gtest/gtest.h>

#include <string>

#include "board/address_map.h"
#include "image_builder.h"
#include "panel_decode.h"
#include "scripted_bus.h"

using namespace test;

namespace {

struct Arena : ::testing::Test {
  ScriptedBus bus{0, 1u << 20};
  void SetUp() override { run_timer(bus, 10000); }
  // The fatal stop ends in the alert loop, which the access limit cuts short.
  std::string stop(const std::function<void()>& body) {
    bus.accessLimit = 200000;
    return run_until_stopped(body);
  }
  std::string console() const { return bus.serial_bytes(board::kConsoleData); }
};

TEST_F(Arena, BlocksStartOnFourByteBoundariesAndFollowOneAnother) {
  // The base is kept as given, so the end is 0x1101; rounding happens at each request, 0x1001 to
  // 0x1004 and later 0x1009 to 0x100C.
  arena_init(0x1001, 0x100);
  EXPECT_EQ(arena_alloc(5), 0x1004u);
  EXPECT_EQ(arenaNext, 0x1009u);
  EXPECT_EQ(arena_alloc(1), 0x100Cu);
  EXPECT_EQ(arena_alloc(0), 0x1010u);
  EXPECT_EQ(arena_alloc(4), 0x1010u);
  EXPECT_EQ(arenaEnd, 0x1101u);
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(Arena, UpdaterArenaHandsOutAllButItsLastByte) {
  arena_init(board::kArenaBase, board::kArenaSize);
  EXPECT_EQ(arenaEnd, 0x800000u);
  EXPECT_EQ(arena_alloc(0x7FFFF), 0x780000u);
  EXPECT_EQ(arenaNext, 0x7FFFFFu);
}

TEST_F(Arena, RequestEndingExactlyAtTheEndIsRefused) {
  arena_init(0x1000, 0x100);
  // Leaves arenaNext at 0x10FC, so four more bytes would reach 0x1100, the end itself.
  arena_alloc(0xFC);
  EXPECT_EQ(stop([] { arena_alloc(4); }), "limit");
  EXPECT_EQ(console(), "Out of memory 1100 1100");
  // The fatal stop mirrors its message to the second port.
  EXPECT_EQ(bus.serial_bytes(board::kMirrorData), "Out of memory 1100 1100");
}

TEST_F(Arena, OutOfMemoryShowsTheAddressTheRequestWouldReach) {
  arena_init(board::kArenaBase, board::kArenaSize);
  arena_alloc(0x13);
  // 0x780013 is first rounded up to 0x780014, hence 800014 in the message.
  EXPECT_EQ(stop([] { arena_alloc(0x80000); }), "limit");
  EXPECT_EQ(console(), "Out of memory 800014 800000");
}

TEST_F(Arena, RequestWhoseEndWrapsAroundIsRefused) {
  arena_init(board::kArenaBase, board::kArenaSize);
  // 0x780000 + 0xFFFFFFF0 wraps to 0x77FFF0, which lies below the end, so comparing with the end
  // alone would let it through.
  EXPECT_EQ(stop([] { arena_alloc(0xFFFFFFF0u); }), "limit");
  EXPECT_EQ(console(), "Out of memory 77fff0 800000");
}

TEST_F(Arena, AllocationBeforeSetUpIsAMemoryError) {
  bool returned = false;
  EXPECT_EQ(stop([&] {
              arena_alloc(4);
              returned = true;
            }),
            "limit");
  EXPECT_FALSE(returned);
  EXPECT_EQ(console(), "Memory error\r\n");
}

}  // namespace
