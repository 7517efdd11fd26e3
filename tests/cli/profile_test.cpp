// run --profile: the trace-event file loaded in a real trace viewer (the trace
// importer of chromium's developer tools), whose tracks must tell the same run as
// the JSON object; and the summary's largest consumers of simulated time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "cli_harness.h"
#include "trace_viewer.h"

namespace clitest {
namespace {

using nlohmann::json;

// An update over a flash an older one left: every region is erased and written.
class ProfileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const std::string old = dir_->path("old.bin"), image = dir_->path("update.elf");
    ASSERT_EQ(old_flash_and_new_image(*dir_, old, image).status, 0);
    Outcome r = flashupd({"run", image, "--engine", "host", "--flash", old, "--flash-out",
                          dir_->path("new.bin"), "--profile", dir_->path("profile.json"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    run_ = new json(parse_json(r.out));
    trace_ = new std::string(read_text(dir_->path("profile.json")));
  }
  static void TearDownTestSuite() {
    delete trace_;
    delete run_;
    delete dir_;
  }
  ViewerLoad view(const std::string& text) {
    ViewerLoad load = load_in_trace_viewer(text, dir_->path("chromium-" + std::to_string(loads_++)));
    return load;
  }
  static uint64_t consumed_ns(const std::string& kind) {
    for (const json& c : (*run_)["time_consumers"])
      if (c["kind"] == kind) return c["ns"];
    return 0;
  }

  static ScratchDir* dir_;
  static json* run_;
  static std::string* trace_;
  int loads_ = 0;
};
ScratchDir* ProfileTest::dir_ = nullptr;
json* ProfileTest::run_ = nullptr;
std::string* ProfileTest::trace_ = nullptr;

std::vector<std::string> prefixed(const std::string& prefix, const json& sectors) {
  std::vector<std::string> names;
  for (const json& s : sectors) names.push_back(prefix + std::to_string(s.get<int>()));
  return names;
}

// What the viewer shows against what the run's JSON says; empty when they agree.
std::string disagreements(const ViewerLoad& load, const json& run, uint64_t eraseNs) {
  if (!load.error.empty()) return "the viewer refused the file: " + load.error;
  std::string wrong;
  for (const char* name : {"phases", "flash erase", "flash program", "display", "console port"})
    if (!load.track(name)) wrong += std::string("no track '") + name + "'; ";
  if (!wrong.empty()) return wrong;
  const std::vector<std::string> phases = load.track("phases")->slices;
  const std::vector<std::string> expected = {"checks", "FPGA sector", "erase pass", "code region",
                                             "boot region"};
  if (phases != expected) wrong += "phases not those of the update; ";
  if (load.track("flash erase")->slices != prefixed("erase sector ", run["erased"]))
    wrong += "the erase slices are not the sectors erased; ";
  if (load.track("flash program")->slices != prefixed("program sector ", run["written"]))
    wrong += "the program slices are not the sectors written; ";
  // The erases' slices add up to what the summary counts, to the microsecond.
  if (std::abs(load.track("flash erase")->durationUs - eraseNs / 1e3) > 1)
    wrong += "the erase slices last " + std::to_string(load.track("flash erase")->durationUs) + " us, not " +
             std::to_string(eraseNs / 1e3) + "; ";
  // The phases follow one another from the start to the run's end.
  const ViewerTrack& p = *load.track("phases");
  const double runUs = run["sim_time_ns"].get<double>() / 1e3;
  if (std::abs(p.durationUs - runUs) > 1 || p.endsUs.empty() || std::abs(p.endsUs.back() - runUs) > 1)
    wrong += "the phases do not cover the run; ";
  return wrong;
}

TEST_F(ProfileTest, LoadsInATraceViewerWithTheRunsTracks) {
  ViewerLoad load = view(*trace_);
  if (!load.toolFound)
    GTEST_SKIP() << "no trace viewer: chromium with its developer tools is needed (" << load.error << ")";
  const uint64_t eraseNs = consumed_ns("sector-erases");
  ASSERT_GT(eraseNs, 0u);
  EXPECT_EQ(disagreements(load, *run_, eraseNs), "");
  EXPECT_FALSE(load.track("display")->slices.empty());
}

// The same check fails on a trace spoilt in one way or another.
TEST_F(ProfileTest, TheViewerCheckFailsOnABrokenTrace) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;  // part of what the check says
  };
  const std::string& good = *trace_;
  const Case cases[] = {
      {"cut in half", good.substr(0, good.size() / 2), "the viewer refused the file"},
      {"no track names", std::regex_replace(good, std::regex("\"thread_name\""), "\"thread\""),
       "no track 'phases'"},
      {"no durations", std::regex_replace(good, std::regex("\"dur\":"), "\"length\":"),
       "the erase slices last"},
      {"times in nanoseconds", std::regex_replace(good, std::regex("\"ts\":([0-9.]+)"), "\"ts\":$1e3"),
       "the phases do not cover the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerLoad load = view(c.text);
    if (!load.toolFound) GTEST_SKIP() << "no trace viewer: chromium with its developer tools is needed";
    const std::string said = disagreements(load, *run_, consumed_ns("sector-erases"));
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
  }
}

TEST_F(ProfileTest, SummaryAndJsonNameTheThreeLargestConsumers) {
  const json& largest = (*run_)["time_consumers"];
  ASSERT_EQ(largest.size(), 3u);
  EXPECT_EQ(largest[0]["kind"], "sector-erases");
  EXPECT_EQ(largest[0]["name"], "sector erases");
  EXPECT_EQ(largest[1]["kind"], "word-programs");
  for (size_t i = 1; i < largest.size(); ++i) EXPECT_GE(largest[i - 1]["ns"], largest[i]["ns"]);
  EXPECT_LT(largest[0]["ns"].get<uint64_t>(), (*run_)["sim_time_ns"].get<uint64_t>());

  Outcome r = flashupd({"run", dir_->path("update.elf"), "--engine", "host", "--flash", dir_->path("old.bin"),
                        "--flash-out", dir_->path("again.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\ntime in: +(.*)\n"))) << r.out;
  auto tenths = [](const json& c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", c["ns"].get<uint64_t>() / 1e9);
    return c["name"].get<std::string>() + " " + text;
  };
  EXPECT_EQ(m[1].str().substr(0, m[1].str().find(", ", m[1].str().find(", ") + 1)),
            tenths(largest[0]) + ", " + tenths(largest[1]));
}

// With a CPU clock the updater's instructions take time too, and count among the consumers.
TEST_F(ProfileTest, ACpuClockAddsTheInstructionsTime) {
#ifndef FLASHUPD_UPDATER_ELF
  GTEST_SKIP() << "no board build of the updater";
#else
  auto cpu_ns = [&](const std::vector<std::string>& clock) {
    std::vector<std::string> args = {
        "run",     dir_->path("update.elf"), "--updater",   FLASHUPD_UPDATER_ELF,
        "--flash", dir_->path("old.bin"),    "--flash-out", dir_->path("arm.bin"),
        "--json"};
    args.insert(args.end(), clock.begin(), clock.end());
    Outcome r = flashupd(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = parse_json(r.out);
    for (const json& c : j["time_consumers"])
      if (c["kind"] == "cpu-time") return c["ns"].get<uint64_t>();
    return uint64_t{0};
  };
  EXPECT_EQ(cpu_ns({}), 0u) << "without a clock instructions take no time";
  // At 1 MHz each instruction takes a microsecond: more than the word programs of the small update.
  EXPECT_GT(cpu_ns({"--cpu-clock", "1"}), consumed_ns("word-programs"));
#endif
}

TEST_F(ProfileTest, AProfileThatIsNoRegularFileIsRefusedBeforeTheRun) {
  const std::string directory = dir_->path("a-directory");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  Outcome r = flashupd({"run", dir_->path("update.elf"), "--engine", "host", "--flash", dir_->path("old.bin"),
                        "--flash-out", dir_->path("refused.bin"), "--profile", directory});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--profile"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir_->path("refused.bin")));
}

}  // namespace
}  // namespace clitest
