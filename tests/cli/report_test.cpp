// run --report: one self-contained page, loaded in a real browser. The sectors
// carry their fates, the faults say whether they took effect, the console lines
// are all there, and the page's script runs without a console message.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "browser.h"
#include "cli_harness.h"
#include "snippet_image.h"

namespace clitest {
namespace {

using nlohmann::json;

class ReportTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  void SetUp() override { ASSERT_EQ(pack_small_image(dir, image).status, 0); }
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", image, "--engine", "host", "--json"});
    return flashupd(args);
  }
  PageLoad dom(const std::string& page) {
    return load_page(page, dir.path("profile-" + std::to_string(loads_++)), {"--dump-dom"});
  }

  static std::string fate(const std::string& dom, int sector) {
    std::smatch m;
    std::regex re("data-sector=\"" + std::to_string(sector) + "\" data-fate=\"([^\"]*)\"");
    return std::regex_search(dom, m, re) ? m[1].str() : "(no sector " + std::to_string(sector) + ")";
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  int loads_ = 0;
};

TEST_F(ReportTest, ShowsEachSectorsFateAndWhichFaultsTookEffect) {
  std::string page = dir.path("report.html");
  // The FPGA sector's first word reads back wrong once, so it is erased and written
  // again; the first code word fails for good; sector 30 is blank, so the erase pass
  // gives it no erase command to fail.
  Outcome r = run({"--report", page, "--console", dir.path("console.log"), "--fault", "weak@0x10000",
                   "--fault", "program-fail@0x20030", "--fault", "erase-fail@30"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(parse_json(r.out)["outcome"], "fatal-alert");

  PageLoad p = dom(page);
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  EXPECT_NE(p.dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not finish";
  EXPECT_EQ(count(p.dom, "class=\"sector\""),
            71u + 10u);  // the whole flash, and sectors 0 to 9 again close up
  EXPECT_EQ(fate(p.dom, 8), "rewritten after a failed verify");
  EXPECT_EQ(fate(p.dom, 9), "failed");
  EXPECT_EQ(fate(p.dom, 7), "untouched");
  EXPECT_EQ(fate(p.dom, 30), "skipped as blank");
  EXPECT_NE(p.dom.find("id=\"outcome\"><b class=\"outcome-fatal-alert\">fatal-alert</b>"), std::string::npos);

  std::smatch m;
  std::string faults =
      std::regex_search(p.dom, m, std::regex("<section id=\"faults\">.*?</section>")) ? m.str() : "";
  EXPECT_EQ(count(faults, "<li class=\"took\">"), 2u) << faults;
  EXPECT_NE(faults.find("<code>erase-fail@30</code>: never took effect"), std::string::npos) << faults;

  // Every console line is a row with its simulated time.
  std::string console = read_text(dir.path("console.log"));
  EXPECT_EQ(count(p.dom, "<tr data-t="), count(console, "\n") + (console.back() == '\n' ? 0 : 1));
  EXPECT_NE(p.dom.find("FOUND ERROR"), std::string::npos);
}

// The page tells each fault as the summary and the JSON do. A weak word that
// holds only 1 bits has none to lose, so it never takes effect, even in the
// sector that the other weak word has the updater write again.
TEST_F(ReportTest, TellsTheFaultsAsTheJsonDoes) {
  std::string page = dir.path("report.html");
  Outcome r = run({"--report", page, "--fault", "weak@0x10000", "--fault", "weak@0x1F000", "--fault",
                   "program-fail@0x20030", "--fault", "erase-fail@30"});
  ASSERT_EQ(r.status, 1) << r.err;
  json faults = parse_json(r.out)["faults"];
  ASSERT_EQ(faults.size(), 4u);
  ASSERT_FALSE(faults[1]["took_effect"].get<bool>()) << faults[1];

  PageLoad p = dom(page);
  ASSERT_EQ(p.status, 0);
  std::smatch m;
  std::string section =
      std::regex_search(p.dom, m, std::regex("<section id=\"faults\">.*?</section>")) ? m.str() : "";
  std::regex item("<li class=\"(took|not)\"><code>([^<]*)</code>: ([^<]*)</li>");
  size_t i = 0;
  for (std::sregex_iterator it(section.begin(), section.end(), item), end; it != end; ++it, ++i) {
    ASSERT_LT(i, faults.size()) << section;
    const json& f = faults[i];
    SCOPED_TRACE(f.dump());
    EXPECT_EQ((*it)[2].str(), f["fault"].get<std::string>());
    EXPECT_EQ((*it)[1].str() == "took", f["took_effect"].get<bool>());
    const std::string said = f["took_effect"].get<bool>() ? f["text"] : f["why"];
    EXPECT_NE((*it)[3].str().find(said), std::string::npos) << (*it)[3].str();
  }
  EXPECT_EQ(i, faults.size()) << section;
}

// Bits of a command cycle that the flash ignores are notes of the run: a line of
// the live output as they happen and a section of the page, which a run without
// them does not have.
TEST_F(ReportTest, ShowsTheFlashNotesOnlyWhenThereAreAny) {
  std::string snippet = dir.path("snippet.elf"), page = dir.path("notes.html");
  write_bytes(snippet, emu_test::snippet_image({
                           0xE59F1008,  // ldr r1, =0x5010AAAA: A16 set beside the unlock address
                           0xE59F2008,  // ldr r2, =0xFFAA: DQ15 to DQ8 set beside the unlock data
                           0xE1C120B0,  // strh r2, [r1]
                           0xE12FFF1E,  // bx lr
                           0x5010AAAA,
                           0x0000FFAA,
                       }));
  Outcome r = flashupd({"run", snippet, "--engine", "arm", "--report", page});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "flash note: "), 2u) << r.out;
  EXPECT_NE(r.out.find("flash note: command cycle 0xFFAA: the part ignores DQ15 to DQ8\n"), std::string::npos)
      << r.out;

  PageLoad p = dom(page);
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  std::smatch m;
  std::string notes =
      std::regex_search(p.dom, m, std::regex("<section id=\"notes\">.*?</section>")) ? m.str() : "";
  EXPECT_EQ(count(notes, "<li>"), 2u) << notes;
  EXPECT_NE(notes.find("A10 to A0"), std::string::npos) << notes;

  std::string plain = dir.path("plain.html");
  ASSERT_EQ(run({"--report", plain}).status, 0);
  EXPECT_EQ(read_text(plain).find("id=\"notes\""), std::string::npos);
}

// The page's phases and the status line's come from the same flash events: on a
// second run, with its erase pass before the code region, they name the same
// phases in the same order.
TEST_F(ReportTest, PhasesAreTheStatusLinesPhases) {
  std::string flash = dir.path("flash.bin"), page = dir.path("report.html");
  ASSERT_EQ(run({"--flash", flash}).status, 0);
  std::string command = std::string(FLASHUPD_BIN) + " run '" + image + "' --engine host --flash '" + flash +
                        "' --report '" + page + "'";
  Outcome r = run_program({"script", "-q", "-e", "-c", command, dir.path("typescript")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen = read_text(dir.path("typescript"));
  std::vector<std::string> shown;
  std::regex status("\\] [#.]{8}  ([A-Za-z -]+?)  \\[");
  for (std::sregex_iterator it(screen.begin(), screen.end(), status), end; it != end; ++it)
    if (shown.empty() || shown.back() != (*it)[1].str()) shown.push_back((*it)[1].str());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "returned");  // the status line ends with the outcome
  shown.pop_back();

  std::string html = read_text(page);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, std::regex("id=\"run-data\">([^<]*)</script>")));
  std::vector<std::string> drawn;
  const json data = json::parse(m[1].str());
  for (const json& phase : data["phases"]) drawn.push_back(phase[1]);
  EXPECT_EQ(drawn, shown);
  EXPECT_GE(drawn.size(), 3u);
}

TEST_F(ReportTest, MarksTheSectorThePowerCutTore) {
  std::string page = dir.path("report.html");
  // Four bus writes a word: the cut comes inside the FPGA sector's programming.
  ASSERT_EQ(run({"--report", page, "--power-cut-after-writes", "20000"}).status, 1);
  PageLoad p = dom(page);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  EXPECT_EQ(fate(p.dom, 8), "torn by the power cut");
  EXPECT_EQ(fate(p.dom, 9), "untouched");
}

TEST_F(ReportTest, NeedsNothingFromOutsideAndRendersToAnImage) {
  std::string page = dir.path("report.html"), shot = dir.path("report.png");
  ASSERT_EQ(run({"--report", page}).status, 0);
  std::string html = read_text(page);
  for (const char* outside : {"src=", "href=", "url(", "@import", "http:", "https:"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;

  PageLoad p = load_page(page, dir.path("profile"), {"--screenshot=" + shot, "--window-size=1400,1000"});
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  Bytes png = read_bytes(shot);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // The image is as wide and as tall as the window (IHDR, big-endian).
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 1400u);
  EXPECT_EQ(be32(20), 1000u);
}

TEST_F(ReportTest, RefusedBeforeTheRunWhenItCannotBeWritten) {
  Outcome r = run({"--report", dir.path("missing/report.html"), "--flash", dir.path("flash.bin")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing/report.html"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.path("flash.bin")));
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

TEST_F(ReportTest, SweepDrawsEachCutAndTheBrickWindowsOnTheCleanRunsTimeLine) {
  std::string page = dir.path("sweep.html");
  Outcome r = flashupd({"sweep", image, "--engine", "host", "--json", "--report", page});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = parse_json(r.out);
  PageLoad p = dom(page);
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  EXPECT_NE(p.dom.find("data-ready=\"yes\""), std::string::npos);
  const uint64_t tried = j["figures"]["tried"];
  ASSERT_GT(tried, 5u);
  EXPECT_EQ(count(p.dom, "class=\"cut\""), tried);
  EXPECT_EQ(count(p.dom, "data-converged=\"no\""), j["figures"]["failed"].get<uint64_t>());
  // Every point's state of every region, as the JSON has it.
  size_t mixed_fpga = 0;
  for (const auto& point : j["points"]) mixed_fpga += point["regions"]["fpga"] == "mixed";
  ASSERT_GT(mixed_fpga, 0u);
  EXPECT_EQ(count(p.dom, "data-region=\"fpga\" data-state=\"mixed\""), mixed_fpga);
  EXPECT_EQ(count(p.dom, "class=\"region-state\""), 4 * tried);
  EXPECT_GT(count(p.dom, "class=\"brick\""), 0u);
  // The clean run's own rows are there above the cuts.
  EXPECT_NE(p.dom.find("WRITING SECT.  9"), std::string::npos);
}

// Shards merged draw the page of the campaign run whole, to the byte: the clean run
// is made again from what the shards name, and refused once the image has changed.
TEST_F(ReportTest, SweepMergeDrawsTheWholeCampaignsPage) {
  const std::string whole = dir.path("whole.html"), merged = dir.path("merged.html");
  ASSERT_EQ(flashupd({"sweep", image, "--engine", "host", "--report", whole}).status, 0);
  std::vector<std::string> merge = {"sweep-merge", "--report", merged};
  for (const char* shard : {"1/2", "2/2"}) {
    const std::string file = dir.path(std::string("shard-") + shard[0] + ".json");
    Outcome r = flashupd({"sweep", image, "--engine", "host", "--shard", shard, "--out", file});
    ASSERT_EQ(r.status, 0) << r.err;
    merge.push_back(file);
  }
  Outcome r = flashupd(merge);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("engine:     host"), std::string::npos) << r.out;
  EXPECT_TRUE(read_bytes(merged) == read_bytes(whole));
  PageLoad p = dom(merged);
  ASSERT_EQ(p.status, 0);
  EXPECT_TRUE(p.messages.empty()) << p.messages.front();
  EXPECT_GT(count(p.dom, "class=\"cut\""), 5u);

  // A root file system eight sectors longer.
  ASSERT_EQ(flashupd(pack_args(write_payloads(dir, 0x1000, 0x2000, 0x83000, 0x800, 0x801), image)).status, 0);
  const std::string stale = dir.path("stale.html");
  merge[2] = stale;
  r = flashupd(merge);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has changed since the sweep"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(stale));
}

TEST_F(ReportTest, SweepReportIsRefusedForAFaultMatrix) {
  Outcome r =
      flashupd({"sweep", image, "--engine", "host", "--faults", "matrix", "--report", dir.path("m.html")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--report"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.path("m.html")));
}

}  // namespace
}  // namespace clitest
