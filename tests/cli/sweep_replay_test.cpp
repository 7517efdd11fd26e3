// The replay commands a sweep gives for a point, run as a user would run them in
// a shell: the first leaves the flash the sweep's cut left (the same region
// states), the second runs the update again on it to the clean run's flash.
#include "campaign/sweep_replay.h"

#include <gtest/gtest.h>

#include "campaign/sweep_json.h"
#include "campaign/sweep_regions.h"
#include "cli_harness.h"

namespace clitest {
namespace {

TEST(SweepReplay, CommandsReproduceTheCutAndTheRunAfterIt) {
  ScratchDir dir;
  const std::string image = dir.path("update.elf");
  const std::string oldFlash = dir.path("old.bin"), cleanFlash = dir.path("clean.bin");
  ASSERT_EQ(old_flash_and_new_image(dir, oldFlash, image).status, 0);
  ASSERT_EQ(
      flashupd({"run", image, "--engine", "host", "--flash", oldFlash, "--flash-out", cleanFlash, "--json"})
          .status,
      0);

  // Points in the FPGA sector, the code region and the boot region, one drawn in time.
  for (const char* points : {"20000,200000,350000", "random-time:2"}) {
    Outcome r =
        flashupd({"sweep", image, "--engine", "host", "--flash", oldFlash, "--points", points, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const flashupd::SweepCampaign c =
        flashupd::campaign_from_json(flashupd::Json::parse(r.out), "the sweep's output");
    const std::string bin = std::string(FLASHUPD_BIN).substr(0, std::string(FLASHUPD_BIN).rfind('/'));
    for (const flashupd::PointResult& p : c.points) {
      const std::vector<std::string> commands = flashupd::replay_commands(c, p);
      ASSERT_EQ(commands.size(), 2u);
      Outcome cut = run_program({"sh", "-c",
                                 "cd " + flashupd::shell_word(dir.path("")) +
                                     " && PATH=" + flashupd::shell_word(bin) + ":$PATH && " + commands[0]});
      EXPECT_EQ(cut.status, 1) << commands[0] << "\n" << cut.err;  // power-cut
      const std::string cutName = commands[1].substr(commands[1].find("--flash ") + 8);
      const std::string cutFile = dir.path(cutName.substr(0, cutName.find(' ')));
      ASSERT_TRUE(exists(cutFile)) << commands[0];
      EXPECT_EQ(flashupd::region_states(read_bytes(cutFile), read_bytes(oldFlash), read_bytes(cleanFlash)),
                p.regions)
          << commands[0];

      Outcome again = run_program({"sh", "-c",
                                   "cd " + flashupd::shell_word(dir.path("")) +
                                       " && PATH=" + flashupd::shell_word(bin) + ":$PATH && " + commands[1]});
      EXPECT_EQ(again.status, 0) << commands[1] << "\n" << again.err;
      EXPECT_EQ(read_bytes(cutFile), read_bytes(cleanFlash)) << commands[1];
    }
  }
}

}  // namespace
}  // namespace clitest
