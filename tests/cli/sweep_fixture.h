// Where the sweep tests start: an older image's flash and a newer image that
// changes every region, in a scratch directory of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace clitest {

class SweepFixture : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  std::string oldFlash = dir.path("old.bin");

  void SetUp() override { ASSERT_EQ(old_flash_and_new_image(dir, oldFlash, image).status, 0); }
};

}  // namespace clitest
