// Finding the instruction of a faulting data access inside a block, from the
// registers as they stand at the fault.
#include "emu/fault_pc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kBase = 0x1000;
constexpr uint32_t kZ = 1u << 30;

struct PcCase {
  const char* name;
  std::vector<uint32_t> block;  // from kBase
  uint32_t fault;
  uint32_t expected;  // offset from kBase
  uint32_t cpsr = 0;
  friend void PrintTo(const PcCase& c, std::ostream* out) { *out << c.name; }
};

class FaultPcTest : public testing::TestWithParam<PcCase> {};

TEST_P(FaultPcTest, FindsTheAccess) {
  emu::CpuRegisters regs;
  regs.r[1] = 0x08000000;
  regs.r[2] = 0x10;
  regs.r[13] = 0x08000100;
  regs.cpsr = GetParam().cpsr;
  const std::vector<uint32_t>& block = GetParam().block;
  auto fetch = [&](uint32_t address, uint32_t* word) {
    uint32_t index = (address - kBase) / 4;
    if (index >= block.size()) return false;
    *word = block[index];
    return true;
  };
  EXPECT_EQ(emu::find_faulting_instruction(kBase, GetParam().fault, regs, fetch),
            kBase + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FaultPcTest,
    testing::Values(
        PcCase{"load_immediate_offset",
               {0xE3A03005 /* mov r3, #5 */, 0xE5910008 /* ldr r0, [r1, #8] */},
               0x08000008,
               4},
        PcCase{"negative_offset", {0xE5110004 /* ldr r0, [r1, #-4] */}, 0x07FFFFFC, 0},
        PcCase{"register_offset_shifted", {0xE7910102 /* ldr r0, [r1, r2, lsl #2] */}, 0x08000040, 0},
        PcCase{"post_indexed_uses_the_base", {0xE4910004 /* ldr r0, [r1], #4 */}, 0x08000000, 0},
        PcCase{"byte_store", {0xE5C10003 /* strb r0, [r1, #3] */}, 0x08000003, 0},
        PcCase{"halfword_register_offset", {0xE19100B2 /* ldrh r0, [r1, r2] */}, 0x08000010, 0},
        PcCase{"doubleword_second_word", {0xE1C100D0 /* ldrd r0, [r1] */}, 0x08000004, 0},
        PcCase{"push_below_sp", {0xE92D4010 /* push {r4, lr} */}, 0x080000F8, 0},
        PcCase{"load_multiple_increment", {0xE891000F /* ldmia r1, {r0-r3} */}, 0x0800000C, 0},
        PcCase{"swap", {0xE1010092 /* swp r0, r2, [r1] */}, 0x08000000, 0},
        // Earlier accesses to other addresses do not match.
        PcCase{"the_matching_one_of_several",
               {0xE5910000 /* ldr r0, [r1] */, 0xE5910004 /* ldr r0, [r1, #4] */,
                0xE5810008 /* str r0, [r1, #8] */},
               0x08000008,
               8},
        // A load whose condition fails made no access.
        PcCase{"condition_fails",
               {0x05910000 /* ldreq r0, [r1] */, 0xE5910000 /* ldr r0, [r1] */},
               0x08000000,
               4},
        PcCase{"condition_holds",
               {0x05910000 /* ldreq r0, [r1] */, 0xE5910000 /* ldr r0, [r1] */},
               0x08000000,
               0,
               kZ},
        // Past a branch the block has ended: the block's start is all there is.
        PcCase{"stops_at_a_branch", {0xEA000000 /* b */, 0xE5910000 /* ldr r0, [r1] */}, 0x08000000, 0},
        PcCase{"no_match", {0xE3A00000 /* mov r0, #0 */, 0xE12FFF1E /* bx lr */}, 0x08000000, 0}),
    [](const testing::TestParamInfo<PcCase>& info) { return info.param.name; });

TEST(ConditionHolds, FollowsTheFlags) {
  constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
  EXPECT_TRUE(emu::condition_holds(0xE, 0));
  EXPECT_TRUE(emu::condition_holds(0x0, Z));   // EQ
  EXPECT_FALSE(emu::condition_holds(0x1, Z));  // NE
  EXPECT_TRUE(emu::condition_holds(0x8, C));   // HI
  EXPECT_FALSE(emu::condition_holds(0x8, C | Z));
  EXPECT_TRUE(emu::condition_holds(0xA, N | V));  // GE
  EXPECT_TRUE(emu::condition_holds(0xB, N));      // LT
  EXPECT_FALSE(emu::condition_holds(0xC, Z));     // GT
  EXPECT_TRUE(emu::condition_holds(0xD, Z));      // LE
  EXPECT_FALSE(emu::condition_holds(0xF, N | Z | C | V));
}

}  // namespace
