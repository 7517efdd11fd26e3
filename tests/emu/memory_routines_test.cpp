// The board's own memcpy, memmove, memset and memcmp, cross-compiled with a small
// caller and run on the ARM engine: the updater has no C library to fall back on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cross_link.h"
#include "emu/arm_engine.h"
#include "update_image.h"

namespace {

// Each failed check sets one bit of the result.
constexpr const char* kCaller = R"(
#include <stddef.h>
extern "C" void* memcpy(void*, const void*, size_t);
extern "C" void* memmove(void*, const void*, size_t);
extern "C" void* memset(void*, int, size_t);
extern "C" int memcmp(const void*, const void*, size_t);

static bool same(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) if (a[i] != b[i]) return false;
  return true;
}

extern "C" int updater_main(unsigned, unsigned) {
  int failed = 0;
  char up[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  memmove(up + 2, up, 5);  // overlapping, towards higher addresses
  if (!same(up, "ababcdeh", 8)) failed |= 1;
  char down[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  memmove(down, down + 3, 5);  // overlapping, towards lower addresses
  if (!same(down, "defghfgh", 8)) failed |= 2;
  char copy[5] = {0, 0, 0, 0, 'x'};
  if (memcpy(copy, "wxyz", 4) != copy || !same(copy, "wxyzx", 5)) failed |= 4;
  char fill[6] = {'q', 'q', 'q', 'q', 'q', 'q'};
  memset(fill + 1, 0x1FF, 4);  // the value is taken as a byte
  if (!same(fill, "q\xFF\xFF\xFF\xFFq", 6)) failed |= 8;
  if (memcmp("abc", "abd", 3) >= 0 || memcmp("abd", "abc", 3) <= 0) failed |= 16;
  if (memcmp("ab\xF0", "ab\x10", 3) <= 0) failed |= 32;  // bytes compare unsigned
  if (memcmp("abc", "abd", 2) != 0 || memcmp("x", "y", 0) != 0) failed |= 64;
  return failed;
}
)";

TEST(MemoryRoutines, WorkOnTheBoard) {
  // The board build's flags: builtins off, so the calls reach the project's routines.
  emu_test::CrossLink link =
      emu_test::cross_link("memory_caller", kCaller,
                           "-mcpu=arm926ej-s -marm -ffreestanding -fno-builtin -ffunction-sections -Os"
                           " -fno-exceptions -fno-rtti -fno-tree-loop-distribute-patterns",
                           FLASHUPD_MEMORY_ROUTINES " -lgcc");
  ASSERT_EQ(link.status, 0) << link.output;

  std::ifstream in(link.elf, std::ios::binary);
  emu::ArmOptions arm;
  arm.updater = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  test_support::UpdateImage image = test_support::road_image();
  image.withSegments = false;
  sim::RunOptions options;
  options.image = image.build();
  sim::RunResult r = emu::run_arm(options, arm);
  ASSERT_EQ(r.outcome, sim::Outcome::kReturned) << r.details;
  EXPECT_EQ(r.returnValue, 0) << "failed checks, one bit each";
}

}  // namespace
