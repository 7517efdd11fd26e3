// flashupd sweep and sweep-merge on a small image (a few sectors) that replaces
// an older one: every cut converges, the brick windows have their exact values,
// shards merged give the figures of one run, and the results do not depend on
// the number of jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cli_harness.h"
#include "sweep_fixture.h"

namespace clitest {
namespace {

using nlohmann::json;

class SweepTest : public SweepFixture {
 protected:
  json sweep(std::vector<std::string> args, int expected = 0) {
    args.insert(args.begin(), {"sweep", image, "--engine", "host", "--flash", oldFlash, "--json"});
    Outcome r = flashupd(args);
    EXPECT_EQ(r.status, expected) << r.err;
    return r.status == expected ? parse_json(r.out) : json();
  }

  static const json& phase(const json& result, const std::string& name) {
    for (const json& p : result["clean"]["phases"])
      if (p["phase"] == name) return p;
    ADD_FAILURE() << "no phase " << name;
    return result;
  }
};

TEST_F(SweepTest, EdgesOfASmallUpdateAllConvergeWithExactBrickWindows) {
  json r = sweep({"--points", "edges", "--jobs", "2"});
  ASSERT_FALSE(r.is_null());
  const json& f = r["figures"];
  EXPECT_GT(f["tried"].get<int>(), 20);
  EXPECT_EQ(f["converged"], f["tried"]);
  EXPECT_EQ(f["failed"], 0);

  std::vector<std::string> phases;
  for (const json& p : r["clean"]["phases"]) phases.push_back(p["phase"]);
  EXPECT_EQ(phases,
            (std::vector<std::string>{"identify", "fpga-sector", "code-erase", "code-write", "boot-region"}));

  // A cut right after an erase command finds the sector as it was; from the next
  // write on it is erased. So in writes a region is neither old nor new from the
  // write after its first erase command (six cycles) to its last word program: for
  // the boot region, written last, the last write. The FPGA sector ends in 0xFF
  // filler, so the cut in its last word program already leaves the new content.
  const json& fpga = phase(r, "fpga-sector");
  const json& boot = phase(r, "boot-region");
  const uint64_t writes = r["clean"]["writes"];
  const uint64_t fpgaFirst = fpga["first_write"], bootFirst = boot["first_write"];
  EXPECT_EQ(boot["last_write"].get<uint64_t>(), writes);
  EXPECT_EQ(f["fpga_bricked"]["writes"].get<uint64_t>(), fpga["last_write"].get<uint64_t>() - fpgaFirst - 6);
  EXPECT_EQ(f["boot_bricked"]["writes"].get<uint64_t>(), writes - bootFirst - 5);
  EXPECT_DOUBLE_EQ(f["boot_bricked"]["write_share"].get<double>(),
                   static_cast<double>(writes - bootFirst - 5) / static_cast<double>(writes));

  // In time: from the first erase command to the last word program.
  auto time_after = [&](uint64_t n) {
    for (const json& p : r["points"])
      if (p["after_writes"].get<uint64_t>() == n) return p["time_ns"].get<uint64_t>();
    ADD_FAILURE() << "no point after write " << n;
    return uint64_t{0};
  };
  EXPECT_EQ(f["fpga_bricked"]["time_ns"].get<uint64_t>(),
            fpga["end_ns"].get<uint64_t>() - time_after(fpgaFirst + 5));
  EXPECT_EQ(f["boot_bricked"]["time_ns"].get<uint64_t>(),
            boot["end_ns"].get<uint64_t>() - time_after(bootFirst + 5));
  // Seven sector erases of 0.7 s stand behind the boot window: far more of the time than of the writes.
  EXPECT_GT(f["boot_bricked"]["time_ns"].get<uint64_t>(), 7 * 700'000'000ull);
  EXPECT_GT(f["boot_bricked"]["time_share"].get<double>(),
            2 * f["boot_bricked"]["write_share"].get<double>());

  for (const json& p : r["points"]) {
    EXPECT_EQ(p["cut_outcome"], "power-cut");
    EXPECT_EQ(p["rerun_outcome"], "returned");
    EXPECT_EQ(p["regions"]["sector7"], "old") << "sector 7 is never written";
    EXPECT_FALSE(p.contains("replay"));
  }
}

TEST_F(SweepTest, ShardsMergedEqualOneUnshardedRunAndJobsChangeNothing) {
  json whole = sweep({"--points", "random:12", "--seed", "7", "--jobs", "1"});
  ASSERT_FALSE(whole.is_null());
  EXPECT_EQ(whole["figures"]["tried"], 12);
  EXPECT_EQ(sweep({"--points", "random:12", "--seed", "7", "--jobs", "4"}), whole);

  std::vector<std::string> merge = {"sweep-merge", "--json"};
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const std::string file = dir.path(std::string("shard-") + shard[0] + ".json");
    json part = sweep({"--points", "random:12", "--seed", "7", "--shard", shard, "--out", file});
    EXPECT_EQ(part["points"].size(), 4u);
    merge.push_back(file);
  }
  Outcome merged = flashupd(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(parse_json(merged.out), whole);

  // sweep --merge is the same; a shard missing or given twice is refused.
  std::vector<std::string> viaSweep = {"sweep", "--merge", "--json"};
  viaSweep.insert(viaSweep.end(), merge.begin() + 2, merge.end());
  Outcome again = flashupd(viaSweep);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(parse_json(again.out), whole);
  Outcome missing = flashupd({"sweep-merge", merge[2], merge[3]});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("3 of 3"), std::string::npos) << missing.err;
  EXPECT_EQ(flashupd({"sweep-merge", merge[2], merge[2], merge[3], merge[4]}).status, 2);
}

TEST_F(SweepTest, ChoicesOfPointsAndTheirRefusals) {
  json listed = sweep({"--points", "3,1,2"});
  ASSERT_FALSE(listed.is_null());
  std::vector<uint64_t> after;
  for (const json& p : listed["points"]) after.push_back(p["after_writes"]);
  EXPECT_EQ(after, (std::vector<uint64_t>{1, 2, 3}));

  const uint64_t writes = listed["clean"]["writes"];
  json every = sweep({"--points", "every:" + std::to_string(writes / 4)});
  EXPECT_EQ(every["figures"]["tried"], 4);

  json timed = sweep({"--points", "random-time:6"});
  ASSERT_EQ(timed["points"].size(), 6u);
  for (const json& p : timed["points"]) {
    EXPECT_TRUE(p.contains("at_ns"));
    EXPECT_EQ(p["converged"], true);
  }

  for (std::vector<std::string> bad : {std::vector<std::string>{"--points", "0"},
                                       {"--points", std::to_string(writes + 1)},
                                       {"--points", "every:0"},
                                       {"--points", "sometimes"},
                                       {"--shard", "0/2"},
                                       {"--shard", "3/2"},
                                       {"--faults", "some"},
                                       {"--cpu-clock", "200"}}) {
    bad.insert(bad.begin(), {"sweep", image, "--engine", "host"});
    Outcome r = flashupd(bad);
    EXPECT_EQ(r.status, 2) << bad[4] << " " << bad[5];
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(SweepTest, FaultMatrixNeverReportsSuccessWithoutTheImage) {
  Outcome r =
      flashupd({"sweep", image, "--engine", "host", "--flash", oldFlash, "--faults", "matrix", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = parse_json(r.out);
  EXPECT_EQ(j["false_successes"], 0);
  std::set<std::string> kinds;
  for (const json& c : j["faults"]) {
    EXPECT_FALSE(c["false_success"].get<bool>()) << c["fault"];
    const std::string spec = c["fault"];
    kinds.insert(spec.substr(0, spec.find('@')) +
                 (spec.find(':') != std::string::npos ? spec.substr(spec.find(':')) : ""));
    // A fault that ends the update shows why on the console.
    if (c["outcome"] == "fatal-alert") {
      EXPECT_FALSE(c["error_line"].get<std::string>().empty()) << spec;
    }
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"program-fail", "program-late-fail", "program-timeout", "erase-fail",
                                   "erase-late-fail", "erase-timeout", "weak:1", "weak:2", "weak:3"}));
  EXPECT_GE(j["faults"].size(), 60u);
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// The cross-built updater on the ARM engine makes the same cuts leave the same
// states and converge alike: the campaign's points match those of the host engine.
TEST_F(SweepTest, ArmEngineGivesTheHostEnginesResultsPointForPoint) {
  if (flashupd({"run", image, "--engine", "arm", "--max-sim-seconds", "0", "--json"})
          .err.find("no ARM engine") != std::string::npos)
    GTEST_SKIP() << "this build of flashupd has no ARM engine";
  json host = sweep({"--points", "random:100", "--seed", "11"});
  std::vector<std::string> args = {"sweep",  image,      "--engine",   "arm",    "--flash", oldFlash,
                                   "--json", "--points", "random:100", "--seed", "11"};
  Outcome r = flashupd(args);
  ASSERT_EQ(r.status, 0) << r.err;
  json arm = parse_json(r.out);
  ASSERT_EQ(host["points"].size(), 100u);
  EXPECT_EQ(arm["engine"], "arm");
  EXPECT_EQ(arm["clean"], host["clean"]);
  EXPECT_EQ(arm["points"], host["points"]);
  EXPECT_EQ(arm["figures"], host["figures"]);
}

// With a CPU clock every run of the campaign gives its instructions board time:
// the same writes come later than on the host engine (whose times the ARM
// engine's equal without the clock) and leave the same states, the points
// converge, and the clock is named in the result, its replay options and the
// summary. A shard made without the clock, or whose record names another clock,
// is of another campaign.
TEST_F(SweepTest, CpuClockGivesEveryRunOfAnArmCampaignBoardTime) {
  if (flashupd({"run", image, "--engine", "arm", "--max-sim-seconds", "0", "--json"})
          .err.find("no ARM engine") != std::string::npos)
    GTEST_SKIP() << "this build of flashupd has no ARM engine";
  // A few points only: each is a clocked run of its own.
  auto clocked_shard = [&](const std::string& shard) {
    const std::string file = dir.path(std::string("clocked-") + shard[0] + ".json");
    Outcome r = flashupd({"sweep", image, "--engine", "arm", "--cpu-clock", "200", "--flash", oldFlash,
                          "--points", "random:3", "--seed", "5", "--shard", shard, "--out", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
  };
  const std::string first = clocked_shard("1/2"), second = clocked_shard("2/2");
  Outcome merged = flashupd({"sweep-merge", "--json", first, second});
  ASSERT_EQ(merged.status, 0) << merged.err;
  const json clocked = parse_json(merged.out);
  EXPECT_EQ(clocked["cpu"], "dynarmic");
  EXPECT_EQ(clocked["cpu_clock_mhz"], 200);
  const std::vector<std::string> options = clocked["run_options"];
  const auto clockOption = std::find(options.begin(), options.end(), "--cpu-clock");
  ASSERT_LT(clockOption + 1, options.end());
  EXPECT_EQ(clockOption[1], "200");
  EXPECT_EQ(clocked["figures"]["converged"], 3);

  // Point for point against the campaign without the clock: the same write, later.
  const json plain = sweep({"--points", "random:3", "--seed", "5"});
  EXPECT_FALSE(plain.contains("cpu_clock_mhz"));
  EXPECT_EQ(clocked["clean"]["writes"], plain["clean"]["writes"]);
  EXPECT_GT(clocked["clean"]["sim_time_ns"], plain["clean"]["sim_time_ns"]);
  ASSERT_EQ(clocked["points"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const json &c = clocked["points"][i], &p = plain["points"][i];
    EXPECT_EQ(c["after_writes"], p["after_writes"]);
    EXPECT_GT(c["time_ns"], p["time_ns"]) << "after write " << p["after_writes"];
    EXPECT_EQ(c["regions"], p["regions"]) << "after write " << p["after_writes"];
  }

  Outcome summary = flashupd({"sweep-merge", first, second});
  EXPECT_NE(summary.out.find("engine:     arm (dynarmic, 200 MHz)\n"), std::string::npos) << summary.out;

  const std::string unclocked = dir.path("unclocked-2.json");
  ASSERT_EQ(flashupd({"sweep", image, "--engine", "arm", "--flash", oldFlash, "--points", "random:3",
                      "--seed", "5", "--shard", "2/2", "--out", unclocked})
                .status,
            0);
  Outcome mixed = flashupd({"sweep-merge", first, unclocked});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("another campaign"), std::string::npos) << mixed.err;
  json other = parse_json(read_text(second));
  other["cpu_clock_mhz"] = 100;
  for (size_t i = 0; i + 1 < other["run_options"].size(); ++i)
    if (other["run_options"][i] == "--cpu-clock") other["run_options"][i + 1] = "100";
  const std::string otherFile = dir.path("other-clock.json"), otherText = other.dump();
  write_bytes(otherFile, Bytes(otherText.begin(), otherText.end()));
  Outcome otherClock = flashupd({"sweep-merge", first, otherFile});
  EXPECT_EQ(otherClock.status, 2);
  EXPECT_NE(otherClock.err.find("another campaign"), std::string::npos) << otherClock.err;

  // The clock is read as run reads it: run's refusals, word for word.
  for (const auto& [engine, clock] : std::vector<std::pair<std::string, std::string>>{
           {"arm", "0"}, {"arm", "fast"}, {"arm", "1000000"}, {"host", "200"}}) {
    Outcome s = flashupd({"sweep", image, "--engine", engine, "--cpu-clock", clock});
    Outcome r = flashupd({"run", image, "--engine", engine, "--cpu-clock", clock});
    EXPECT_EQ(s.status, 2) << clock;
    EXPECT_NE(s.err.find("--cpu-clock"), std::string::npos) << s.err;
    EXPECT_EQ(s.err, r.err) << clock;
  }
}

}  // namespace
}  // namespace clitest
