// The board options, declared once for run and sweep and written back into the
// replay commands: sweep offers each with run's help text, and every one given to
// a sweep reaches the run options of its result in one form, however it was written.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli_harness.h"
#include "sweep_fixture.h"

namespace clitest {
namespace {

using nlohmann::json;

// The help lines of a subcommand, by the option they start with.
std::map<std::string, std::string> help_lines(const std::string& command) {
  Outcome r = flashupd({command, "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "--") != 0) continue;
    lines[line.substr(start, line.find(' ', start) - start)] = line;
  }
  return lines;
}

class BoardOptionsTest : public SweepFixture {};

TEST_F(BoardOptionsTest, EveryBoardOptionOfASweepReachesItsReplayInOneForm) {
  // Each board option the host engine takes, in another form than the replay writes it.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"--handover", "0x1"},          {"--device-code", "95"},
      {"--maker-code", "0x01"},       {"--load-address", "16777216"},
      {"--max-sim-seconds", "0x12D"}, {"--status-passes", "0x9"},
      {"--flash-timing", "typ"},      {"--engine", "host"}};
  std::vector<std::string> args = {"sweep", image, "--flash", oldFlash, "--points", "1", "--json"};
  for (const auto& [option, value] : given) args.insert(args.end(), {option, value});
  Outcome r = flashupd(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> words = parse_json(r.out)["run_options"];
  // Numbers come back as one form; codes equal to their defaults are left out.
  EXPECT_EQ(words, (std::vector<std::string>{"--engine", "host", "--handover", "1", "--device-code", "0x005F",
                                             "--flash-timing", "typ", "--max-sim-seconds", "301",
                                             "--status-passes", "9"}));

  // Sweep declares each board option as run does, help text and all.
  const auto run = help_lines("run"), sweep = help_lines("sweep");
  for (const auto& [option, value] : given) {
    ASSERT_TRUE(run.count(option)) << option;
    EXPECT_EQ(sweep.count(option) ? sweep.at(option) : "", run.at(option)) << option;
  }
  EXPECT_TRUE(sweep.count("--cpu") && sweep.at("--cpu") == run.at("--cpu"));
  EXPECT_TRUE(sweep.count("--cpu-clock") && sweep.at("--cpu-clock") == run.at("--cpu-clock"));
  EXPECT_TRUE(sweep.count("--updater") && sweep.at("--updater") == run.at("--updater"));
}

}  // namespace
}  // namespace clitest
