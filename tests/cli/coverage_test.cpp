// flashupd run --coverage: the lcov tracefile of the updater's lines that ran on
// the ARM engine, read back here, by genhtml, and held against gcov's counts
// of the host build in the same scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

// What a tracefile says: per source file, line counts; per function, entries.
struct Tracefile {
  std::map<std::string, std::map<int, uint64_t>> lines;
  std::map<std::string, uint64_t> functions;                 // by linkage name
  std::map<std::string, std::pair<std::string, int>> where;  // a function's file and first line
};

Tracefile read_tracefile(const std::string& path) {
  Tracefile t;
  std::ifstream in(path);
  std::string line, file;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
    auto comma = value.find(',');
    if (key == "SF") {
      file = value;
    } else if (key == "DA") {
      t.lines[file][std::stoi(value.substr(0, comma))] = std::stoull(value.substr(comma + 1));
    } else if (key == "FN") {
      t.where[value.substr(comma + 1)] = {file, std::stoi(value.substr(0, comma))};
    } else if (key == "FNDA") {
      t.functions[value.substr(comma + 1)] = std::stoull(value.substr(0, comma));
    }
  }
  return t;
}

class CoverageTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  void SetUp() override {
#ifndef FLASHUPD_UPDATER_ELF
    GTEST_SKIP() << "no board build of the updater";
#else
    ASSERT_EQ(pack_small_image(dir, image).status, 0);
#endif
  }
  // A run on the ARM engine with coverage; its JSON object.
  json covered_run(const std::string& tracefile, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"run", image, "--json", "--coverage", tracefile};
#ifdef FLASHUPD_UPDATER_ELF
    args.insert(args.end(), {"--updater", FLASHUPD_UPDATER_ELF});
#endif
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome r = flashupd(args);
    EXPECT_TRUE(exists(tracefile)) << r.err;
    return parse_json(r.out);
  }
};

constexpr const char* kReportFlashError = "_Z18report_flash_errorv";
const std::vector<std::string> kProgramFault = {"--fault", "program-fail@0x20030"};

TEST_F(CoverageTest, AFlashFaultCoversReportFlashErrorAndACleanRunDoesNot) {
  json clean = covered_run(dir.path("clean.info"));
  json fault = covered_run(dir.path("fault.info"), kProgramFault);
  EXPECT_EQ(clean["outcome"], "returned");
  EXPECT_EQ(fault["outcome"], "fatal-alert");

  Tracefile c = read_tracefile(dir.path("clean.info")), f = read_tracefile(dir.path("fault.info"));
  ASSERT_TRUE(f.where.count(kReportFlashError)) << "the function is not in the tracefile";
  EXPECT_EQ(c.functions[kReportFlashError], 0u);
  EXPECT_EQ(f.functions[kReportFlashError], 1u);
  // Its first line of code, and the lines of the function's body, ran in the fault run only.
  auto [file, first] = f.where[kReportFlashError];
  auto body = f.lines[file].upper_bound(first);
  ASSERT_NE(body, f.lines[file].end());
  EXPECT_GT(body->second, 0u) << file << ":" << body->first;
  EXPECT_EQ(c.lines[file][body->first], 0u) << file << ":" << body->first;
  // Both ran the update's start.
  EXPECT_EQ(c.functions["updater_main"], 1u);
  EXPECT_EQ(f.functions["updater_main"], 1u);
}

TEST_F(CoverageTest, GenhtmlAcceptsTheTracefiles) {
  if (run_program({"genhtml", "--version"}).status != 0) GTEST_SKIP() << "genhtml (lcov) is not installed";
  covered_run(dir.path("clean.info"));
  covered_run(dir.path("fault.info"), kProgramFault);
  Outcome html = run_program({"genhtml", "--quiet", "--output-directory", dir.path("html"),
                              dir.path("clean.info"), dir.path("fault.info")});
  ASSERT_EQ(html.status, 0) << html.err;
  std::ifstream index(dir.path("html/index.html"));
  std::stringstream page;
  page << index.rdbuf();
  EXPECT_NE(page.str().find("updater"), std::string::npos);
  EXPECT_TRUE(exists(dir.path("html/flash/sector_ops.cpp.gcov.html")));
}

#ifdef FLASHUPD_UPDATER_ELF
// A sweep's tracefile is the union over its runs: each cut run and its rerun add
// to what the clean run covered.
TEST_F(CoverageTest, SweepCoversTheUnionOfItsRuns) {
  covered_run(dir.path("clean.info"));
  Outcome sweep = flashupd({"sweep", image, "--updater", FLASHUPD_UPDATER_ELF, "--points", "40,20000",
                            "--jobs", "2", "--json", "--coverage", dir.path("sweep.info")});
  ASSERT_TRUE(sweep.status == 0 || sweep.status == 1) << sweep.err;
  Tracefile clean = read_tracefile(dir.path("clean.info")), all = read_tracefile(dir.path("sweep.info"));
  size_t more = 0;
  for (const auto& [file, lines] : clean.lines)
    for (const auto& [line, count] : lines) {
      EXPECT_GE(all.lines[file][line], count) << file << ":" << line;
      if (all.lines[file][line] > count) ++more;
    }
  EXPECT_GT(more, 0u);
  // The campaign's runs start the update again after each cut.
  EXPECT_GE(all.functions["updater_main"], 3u);
}
#endif

// Each CPU cuts the code into blocks by rules of its own; the stretches that ran
// between two jumps, and so the tracefile, are the same on both. The demo's image
// and the small one, clean and ended by a fault or a cut.
TEST_F(CoverageTest, BothCpusWriteTheSameTracefile) {
  Outcome demo = flashupd({"demo", "--out", dir.path("demo")});
  ASSERT_EQ(demo.status, 0) << demo.err;
  struct Case {
    std::string image;
    std::vector<std::string> extra;
  };
  const std::string demoImage = dir.path("demo/update.elf");
  for (const Case& c : {Case{demoImage, {}}, Case{demoImage, {"--cpu-clock", "200"}}, Case{image, {}},
                        Case{image, kProgramFault}, Case{image, {"--power-cut-after-writes", "9"}},
                        Case{demoImage, {"--power-cut-after-writes", "100", "--cpu-clock", "50"}}}) {
    std::string text = c.image == demoImage ? "demo" : "small";
    for (const std::string& e : c.extra) text += " " + e;
    std::map<std::string, std::string> tracefiles;
    for (const char* cpu : {"dynarmic", "unicorn"}) {
      std::vector<std::string> args{"run", c.image, "--json", "--cpu", cpu, "--coverage", dir.path("c.info")};
#ifdef FLASHUPD_UPDATER_ELF
      args.insert(args.end(), {"--updater", FLASHUPD_UPDATER_ELF});
#endif
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      Outcome r = flashupd(args);
      EXPECT_EQ(parse_json(r.out)["cpu"], cpu) << text << r.err;
      tracefiles[cpu] = read_text(dir.path("c.info"));
    }
    EXPECT_GT(tracefiles["unicorn"].size(), 1000u) << text;
    EXPECT_TRUE(tracefiles["dynarmic"] == tracefiles["unicorn"]) << text;
  }
}

// Without --cpu a covered run takes the fast CPU.
TEST_F(CoverageTest, TheDefaultCpuCountsTheLines) {
  json run = covered_run(dir.path("c.info"));
  EXPECT_EQ(run["cpu"], "dynarmic");
  EXPECT_GT(read_tracefile(dir.path("c.info")).functions["updater_main"], 0u);
}

TEST_F(CoverageTest, AnImageWithoutLineTableIsRefusedBeforeTheRun) {
  Outcome r = flashupd({"run", image, "--engine", "arm", "--coverage", dir.path("c.info")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has no debugging sections"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--updater"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.path("c.info")));
}

#if defined(FLASHUPD_GCOV_RUN) && defined(FLASHUPD_GCOV_OBJECTS) && defined(FLASHUPD_UPDATER_ELF)
// gcov's counts of the host build for the same scenario, as a tracefile would hold them.
Tracefile gcov_counts(const ScratchDir& dir, const std::string& image,
                      const std::vector<std::string>& faults) {
  namespace fs = std::filesystem;
  // The counts go under the test's own directory (tests run side by side), and
  // gcov finds each object's notes file copied beside them.
  const std::string prefix = dir.path("gcov");
  std::vector<std::string> argv{FLASHUPD_GCOV_RUN, image};
  for (const std::string& f : faults) argv.push_back(f);
  Outcome run = run_program(argv, {"GCOV_PREFIX=" + prefix});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> gcov{"gcov", "--json-format", "--stdout"};
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix)) {
    if (e.path().extension() != ".gcda") continue;
    fs::path notes = fs::path(e.path()).replace_extension(".gcno");
    fs::copy_file(notes.string().substr(prefix.size()), notes);
    gcov.push_back(e.path().string());
  }
  EXPECT_GT(gcov.size(), 10u) << "no counts under " << prefix << " (objects in " << FLASHUPD_GCOV_OBJECTS
                              << ")";
  Outcome report = run_program(gcov);
  EXPECT_EQ(report.status, 0) << report.err;
  Tracefile t;
  std::istringstream lines(report.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    json unit = parse_json(line);
    for (const json& file : unit["files"]) {
      std::string name = fs::weakly_canonical(file["file"].get<std::string>()).string();
      for (const json& l : file["lines"])
        t.lines[name][l["line_number"].get<int>()] += l["count"].get<uint64_t>();
      for (const json& fn : file["functions"]) {
        t.functions[fn["name"].get<std::string>()] += fn["execution_count"].get<uint64_t>();
        t.where[fn["name"].get<std::string>()] = {name, fn["start_line"].get<int>()};
      }
    }
  }
  return t;
}

struct Scenario {
  const char* name;
  std::vector<std::string> faults;  // as --fault takes them
  friend void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }
};

class AgainstGcov : public CoverageTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(AgainstGcov, LinesAndFunctionsAgreeWhereBothBuildsSeeThem) {
  std::vector<std::string> extra;
  for (const std::string& f : GetParam().faults) extra.insert(extra.end(), {"--fault", f});
  covered_run(dir.path("arm.info"), extra);
  Tracefile arm = read_tracefile(dir.path("arm.info"));
  Tracefile host = gcov_counts(dir, image, GetParam().faults);
  ASSERT_FALSE(host.lines.empty());

  // The host engine resets the updater's module state before a run (the board's
  // loader does that on the board): those functions are the host's alone.
  auto host_only = [&host](const std::string& file, int line) {
    for (const auto& [name, where] : host.where)
      if (where.first == file && name.find("_reset_state") != std::string::npos && line >= where.second &&
          line < where.second + 12)
        return true;
    return false;
  };
  // The two builds place code differently (the board build is optimised for size,
  // inlines and merges tails), so a line's count may differ; whether it ran must
  // agree but for a few lines whose code the board build moved to a neighbour.
  size_t common = 0, agree = 0, equal = 0;
  std::string disagreements;
  for (const auto& [file, lines] : arm.lines) {
    auto h = host.lines.find(file);
    if (h == host.lines.end()) continue;
    for (const auto& [line, count] : lines) {
      auto hc = h->second.find(line);
      if (hc == h->second.end() || host_only(file, line)) continue;
      ++common;
      if (count == hc->second) ++equal;
      if ((count > 0) == (hc->second > 0)) {
        ++agree;
      } else {
        disagreements += file.substr(file.rfind("/firmware/") + 1) + ":" + std::to_string(line) + " board " +
                         std::to_string(count) + ", host " + std::to_string(hc->second) + "\n";
      }
    }
  }
  ASSERT_GT(common, 300u);
  EXPECT_GE(agree * 100, common * 90) << agree << " of " << common << " lines agree\n" << disagreements;
  RecordProperty("lines_in_both", static_cast<int>(common));
  RecordProperty("lines_ran_in_both_or_neither", static_cast<int>(agree));
  RecordProperty("lines_with_equal_counts", static_cast<int>(equal));

  // A function's entries: the board build may inline some calls (fewer entries of
  // its own), never more; most agree exactly.
  size_t entered = 0, same = 0;
  for (const auto& [name, count] : arm.functions) {
    auto h = host.functions.find(name);
    if (h == host.functions.end() || count == 0) continue;
    ++entered;
    EXPECT_LE(count, h->second) << name;
    if (count == h->second) ++same;
  }
  ASSERT_GT(entered, 15u);
  EXPECT_GE(same * 100, entered * 90) << same << " of " << entered << " functions entered as often";
  EXPECT_EQ(arm.functions["updater_main"], host.functions["updater_main"]);
  EXPECT_EQ(arm.functions[kReportFlashError], host.functions[kReportFlashError]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AgainstGcov,
                         ::testing::Values(Scenario{"clean", {}},
                                           Scenario{"program_fault", {"program-fail@0x20030"}}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });
#endif

}  // namespace
}  // namespace clitest
