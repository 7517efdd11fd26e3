/*
 * Wraps ARM instruction words in a small update image and runs it on the ARM engine; run_snippet
 * goes through snippet_options, which gets its image from snippet_image.
 */
#include "snippet_image.h"

#include "update_image.h"

namespace emu_test {

std::vector<uint8_t> snippet_image(const std::vector<uint32_t>& words) {
  test_support::RoadSizes small;
  small.rootFs = 0x1000;
  small.kernel = 0x1000;
  test_support::UpdateImage image = test_support::road_image(1, small);
  image.text.clear();
  for (uint32_t w : words) {
    // Lowest byte first: 0xE12FFF1E goes in as 1E FF 2F E1.
    for (int i = 0; i < 4; ++i) image.text.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  image.rodata.clear();
  image.data.clear();
  image.sbssSize = 0;
  image.bssSize = 0;
  return image.build();
}

sim::RunOptions snippet_options(const std::vector<uint32_t>& words) {
  sim::RunOptions options;
  options.image = snippet_image(words);
  return options;
}

sim::RunResult run_snippet(emu::CpuKind cpu, const std::vector<uint32_t>& words, emu::ArmOptions arm,
                           emu::ArmStats* stats) {
  // The cpu argument replaces any CPU kind already set in arm.
  arm.cpu = cpu;
  return emu::run_arm(snippet_options(words), arm, stats);
}

}  // namespace emu_test
