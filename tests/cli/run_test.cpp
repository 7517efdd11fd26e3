// flashupd run: the JSON object, the raw port logs and the trace, the flash
// written back (atomically, or elsewhere), the exit statuses, and the refusals
// that leave nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

// Runs the flashupd program as a user would and judges it by its exit status, its stdout and
// stderr, and the files it leaves. A fixture test starts with its own scratch directory and a
// small update image packed into it; run() then puts "run", the image and the host engine before
// the test's options, while tests of other subcommands, of the ARM engine or of the default choice
// call flashupd directly. Two parameterised suites build on the fixture: one maps the endings of a
// run to exit statuses, the other gives bad arguments and checks that nothing was written.
class RunTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this path is
  // made from dir.
  std::string image = dir.path("update.elf");
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with an image
  // that was not packed.
  void SetUp() override { ASSERT_EQ(pack_small_image(dir, image).status, 0); }
  // Takes the vector by value because it inserts in front: {"--json"} becomes run, the image,
  // --engine, host, --json. The engine is named because this image would otherwise choose the ARM
  // one.
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", image, "--engine", "host"});
    return flashupd(args);
  }
};

// Checks one run through four outputs that must agree: the JSON object, the two raw port logs and
// the trace. A new JSON key has to be added to the expected set here, or the test fails.
TEST_F(RunTest, JsonHoldsExactlyTheRunsFacts) {
  Outcome r = run({"--json", "--console", dir.path("console.log"), "--mirror", dir.path("mirror.log"),
                   "--trace", dir.path("trace.jsonl")});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = parse_json(r.out);  // throws unless stdout is one JSON value
  std::set<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  std::set<std::string> expected = {"engine",          "engine_reason",
                                    "outcome",         "return_value",
                                    "display",         "display_on",
                                    "display_history", "lights",
                                    "lights_history",  "alert",
                                    "erased",          "written",
                                    "violations",      "sim_time_ns",
                                    "time_consumers",  "bus",
                                    "faults",          "blank_sectors_skipped",
                                    "console_bytes",   "mirror_bytes"};
  // The sets are compared in both directions, so that a failure names the missing or the
  // unexpected key.
  for (const std::string& k : expected) EXPECT_TRUE(keys.count(k)) << k;
  // The one key that may be present or absent: it is taken out before the search for unexpected
  // keys.
  keys.erase("details");
  for (const std::string& k : keys) EXPECT_TRUE(expected.count(k)) << "unexpected key " << k;

  EXPECT_EQ(j["engine"], "host");
  EXPECT_EQ(j["engine_reason"], "--engine host: the updater built into flashupd");
  EXPECT_NE(r.err.find("engine host: --engine host"), std::string::npos) << r.err;
  EXPECT_EQ(j["outcome"], "returned");
  EXPECT_EQ(j["return_value"], 0);
  // An erased flash: every sector the updater meant to erase was blank.
  EXPECT_EQ(j["blank_sectors_skipped"].size(), 7u + 1 + 62);
  EXPECT_TRUE(j["faults"].empty());
  // Display texts are compared with their padding: the 7 characters of CODE OK and 9 spaces make
  // the 16 that the trace check below asks for.
  EXPECT_EQ(j["display"], "CODE OK         ");
  EXPECT_TRUE(j["display_on"].get<bool>());
  EXPECT_FALSE(j["alert"].get<bool>());
  EXPECT_EQ(j["display_history"].front(), "WRITING CODE    ");
  EXPECT_EQ(j["display_history"].back(), "CODE OK         ");
  // An erased flash: FPGA sector, code sector 9 and the boot region are written, nothing needs erasing.
  EXPECT_EQ(j["written"], json({8, 9, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(j["erased"].empty());
  EXPECT_TRUE(j["violations"].empty());
  EXPECT_GT(j["sim_time_ns"].get<uint64_t>(), 0u);
  EXPECT_GT(j["bus"]["flash"].get<uint64_t>(), 0u);
  EXPECT_EQ(j["bus"]["handover"], 1);

  // Bytes outside printable ASCII are escaped, line feeds as \u000a.
  EXPECT_NE(r.out.find("CODE OK\\u000d\\u000a"), std::string::npos);
  // The search is in the raw stdout, since parsing would turn both ways of escaping a line feed
  // into the same character.
  EXPECT_EQ(r.out.find("\\n"), std::string::npos);

  // The raw port logs are the bytes of the JSON.
  Bytes console = read_bytes(dir.path("console.log"));
  EXPECT_EQ(std::string(console.begin(), console.end()), j["console_bytes"].get<std::string>());
  Bytes mirror = read_bytes(dir.path("mirror.log"));
  EXPECT_EQ(std::string(mirror.begin(), mirror.end()), j["mirror_bytes"].get<std::string>());

  // The trace: one event a line, in time order, ending with the end.
  std::ifstream trace(dir.path("trace.jsonl"));
  std::string line, console_from_trace;
  std::vector<int> written_from_trace;
  uint64_t last_time = 0;
  json last;
  int lines = 0;
  while (std::getline(trace, line)) {
    json e = json::parse(line);
    ++lines;
    ASSERT_TRUE(e.contains("t_ns") && e.contains("event")) << line;
    // Console events name their port. Bytes of another port are left out here, or the rebuilt text
    // would not match console_bytes.
    if (e["event"] == "console" && e["port"] == "console")
      console_from_trace += static_cast<char>(e["byte"].get<int>());
    // Kept in the order of the events, because the comparison with the JSON's list below is
    // ordered: 8, 9, then 0 to 6.
    if (e["event"] == "flash-write") written_from_trace.push_back(e["sector"]);
    if (e["event"] == "display") {
      EXPECT_EQ(e["text"].get<std::string>().size(), 16u);
    }
    last_time = std::max(last_time, e["t_ns"].get<uint64_t>());
    last = e;
  }
  // Also catches a trace that is missing or empty: getline would fail at once and the checks
  // inside the loop would pass without having run.
  EXPECT_GT(lines, 100);
  EXPECT_EQ(last["event"], "end");
  EXPECT_NE(last["text"].get<std::string>().find("returned"), std::string::npos);
  EXPECT_EQ(console_from_trace, j["console_bytes"].get<std::string>());
  EXPECT_EQ(json(written_from_trace), j["written"]);
}

// Without --json, stdout carries the updater's console text and then a summary for people, in
// which sectors are sorted and joined into ranges: the JSON's 8, 9, 0 to 6 reads 0-6, 8-9 here.
TEST_F(RunTest, ShowsTheConsoleAndASummaryWithoutJson) {
  Outcome r = run({});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Image sz = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("outcome:    returned"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("display:    \"CODE OK         \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("written:    0-6, 8-9"), std::string::npos) << r.out;
  // Sector 7 and the 61 sectors from 10 to 70 make 62; with the 9 written ones that is the whole
  // flash of 71.
  EXPECT_NE(r.out.find("untouched:  62 sectors (7, 10-70)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("engine:     host"), std::string::npos) << r.out;
  // Not a terminal: no status line.
  EXPECT_EQ(r.out.find("\033[K"), std::string::npos);
}

TEST_F(RunTest, WritesTheFlashBackByRenamingANewFile) {
  std::string flash = dir.path("flash.bin");
  // The size of the whole flash, 4 MiB, with all bits set as an erase leaves them.
  Bytes erased(0x400000, 0xFF);
  write_bytes(flash, erased);
  // A second name for the old file: writing in place would change it too.
  ASSERT_EQ(::link(flash.c_str(), dir.path("old-name.bin").c_str()), 0);
  // Listed after the link is made, so that the second name is in both lists and a difference can
  // come just from the run.
  std::vector<std::string> before = dir.entries();
  ASSERT_EQ(run({"--flash", flash, "--json"}).status, 0);
  // The hard link still leads to the old file's data. A rename gives the first name a new file and
  // leaves this one as it was.
  EXPECT_EQ(read_bytes(dir.path("old-name.bin")), erased);
  Bytes now = read_bytes(flash);
  ASSERT_EQ(now.size(), 0x400000u);
  EXPECT_NE(now, erased);
  EXPECT_EQ(dir.entries(), before) << "a temporary file was left behind";

  // A missing flash file means an erased flash, and is created.
  std::string fresh = dir.path("fresh.bin");
  ASSERT_EQ(run({"--flash", fresh, "--json"}).status, 0);
  // Starting from no file and starting from a file full of 0xFF must give the same bytes.
  EXPECT_EQ(read_bytes(fresh), now);
}

TEST_F(RunTest, FlashOutLeavesTheFlashFileUntouched) {
  std::string flash = dir.path("flash.bin"), out = dir.path("after.bin");
  // The first run fills the flash file in place; the second reads it as its start but sends the
  // result to another file.
  ASSERT_EQ(run({"--flash", flash}).status, 0);
  Bytes first = read_bytes(flash);
  // The second run finds sector 9 written and erases it again.
  Outcome r = run({"--flash", flash, "--flash-out", out, "--json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(parse_json(r.out)["erased"], json({9}));
  EXPECT_EQ(read_bytes(flash), first);
  EXPECT_EQ(read_bytes(out), first) << "the same update on the flash it left gives the same flash";
}

// One way for a run to end: the options that bring it about, the outcome word expected in the JSON
// and the exit status. The field what becomes part of the test's name, so it must be unique and
// hold just letters, digits and underscores.
struct Ending {
  const char* what;
  std::vector<std::string> args;
  const char* outcome;
  int status;
  // Makes googletest print a failing case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const Ending& c, std::ostream* out) { *out << c.what; }
};

class RunEnding : public RunTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEnding, MapsTheOutcomeToItsExitStatusAndKeepsTheFlash) {
  const Ending& c = GetParam();
  std::string flash = dir.path("flash.bin");
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--flash", flash, "--json"});
  Outcome r = run(args);
  // Parsed before the status is looked at: the JSON object is expected on stdout for the endings
  // with status 1 and 3 as well.
  json j = parse_json(r.out);
  EXPECT_EQ(j["outcome"], c.outcome) << r.out;
  EXPECT_EQ(r.status, c.status);
  // The state the board is left in is written back whatever the ending.
  EXPECT_EQ(read_bytes(flash).size(), 0x400000u);
  // The key is there exactly when the updater returned; for the other endings it must be absent,
  // not zero or null.
  EXPECT_EQ(j.contains("return_value"), std::string(c.outcome) == "returned");
}

// Returning, looping on the status and resetting count as success and exit with 0, a fatal alert
// or a power cut with 1, a timeout with 3. A limit of 0 simulated seconds means an immediate
// timeout, not a run without limit.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunEnding,
    ::testing::Values(Ending{"returned", {"--handover", "1"}, "returned", 0},
                      Ending{"status_loop", {"--handover", "0"}, "status-loop", 0},
                      Ending{"reset", {"--handover", "0xE"}, "reset", 0},
                      Ending{"program_fault", {"--fault", "program-fail@0x20030"}, "fatal-alert", 1},
                      Ending{"unknown_device", {"--device-code", "0x0022"}, "fatal-alert", 1},
                      Ending{"power_cut", {"--power-cut-after-writes", "5000"}, "power-cut", 1},
                      Ending{"power_cut_at_a_time", {"--power-cut-at-ns", "500000000"}, "power-cut", 1},
                      Ending{"timeout", {"--max-sim-seconds", "0"}, "timeout", 3}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.what); });

// Every fault given says whether it took effect, when and where, or why it never
// fired; a fault that takes effect has its trace event.
TEST_F(RunTest, FaultsSayWhetherTheyTookEffect) {
  // The code stream ends in sector 9; sector 20 is blank on an erased flash.
  Outcome r = run({"--fault", "erase-fail@20", "--fault", "weak@0x20040", "--fault", "program-fail@0x300000",
                   "--trace", dir.path("trace.jsonl"), "--json"});
  // None of the three faults stops the update: one meets no erase command, one is cured by writing
  // the sector again, and one lies where nothing is programmed.
  ASSERT_EQ(r.status, 0) << r.err;
  json j = parse_json(r.out);
  ASSERT_EQ(j["faults"].size(), 3u);
  // The faults array keeps the order of the command line, so the indexes 0 to 2 stand for the
  // options as given above.
  const json& erase = j["faults"][0];
  EXPECT_EQ(erase["fault"], "erase-fail@20");
  EXPECT_FALSE(erase["took_effect"].get<bool>());
  EXPECT_NE(erase["why"].get<std::string>().find("blank sector skipped"), std::string::npos) << erase;
  const json& weak = j["faults"][1];
  EXPECT_EQ(weak["fault"], "weak@0x20040");
  EXPECT_TRUE(weak["took_effect"].get<bool>()) << weak;
  EXPECT_EQ(weak["sector"], 9);
  EXPECT_EQ(weak["offset"], 0x20040);
  const json& never = j["faults"][2];
  EXPECT_FALSE(never["took_effect"].get<bool>());
  // From 0x10000 on, a sector is 64 KiB and its number is the offset divided by 0x10000, plus 7:
  // 0x300000 gives 48 + 7 = 55, as 0x20040 gives 2 + 7 = 9.
  EXPECT_NE(never["why"].get<std::string>().find("address never programmed: sector 55"), std::string::npos)
      << never;
  // The reason given for the erase fault must agree with the run's own list of skipped sectors.
  std::vector<int> skipped = j["blank_sectors_skipped"];
  EXPECT_TRUE(std::find(skipped.begin(), skipped.end(), 20) != skipped.end());

  std::ifstream trace(dir.path("trace.jsonl"));
  std::string line;
  int weak_events = 0;
  while (std::getline(trace, line)) {
    json e = json::parse(line);
    if (e["event"] == "flash-fault" && e["offset"] == 0x20040) ++weak_events;
  }
  // A weak word given without a count misreads once, so it leaves one event; the offset keeps
  // other faults out of the count.
  EXPECT_EQ(weak_events, 1);

  Outcome text = run({"--fault", "erase-fail@20"});
  EXPECT_NE(text.out.find("erase-fail@20: never took effect: blank sector skipped"), std::string::npos)
      << text.out;
}

// A word that never holds keeps its sector in the write-verify cycle until the
// time runs out; the ending names the sector and the attempts.
TEST_F(RunTest, ATimeoutInTheWriteVerifyCycleNamesTheSector) {
  // The number after the colon is how many times the word fails. 100000 is far more than the write
  // and verify rounds that fit into 20 simulated seconds, so the time limit ends the run.
  Outcome r = run({"--fault", "weak@0x20040:100000", "--max-sim-seconds", "20", "--json"});
  EXPECT_EQ(r.status, 3) << r.err;
  json j = parse_json(r.out);
  EXPECT_EQ(j["outcome"], "timeout");
  std::string ending = j["ending"];
  // The text searched for stops before the number of attempts, which depends on the flash timing.
  EXPECT_NE(ending.find("sector 9 was written "), std::string::npos) << ending;
  EXPECT_NE(ending.find("never read back right"), std::string::npos) << ending;
  // More than one failure shows that the updater went round the cycle again and did not stop at
  // the first bad verify.
  EXPECT_GT(j["faults"][0]["times"].get<int>(), 1);
}

// On a terminal (a pseudo-terminal from script(1) here) the status line's phase
// follows the board's flash events: the second run erases the code sector the
// first one wrote, then writes it again.
TEST_F(RunTest, TheStatusLineFollowsTheFlashEvents) {
  std::string flash = dir.path("flash.bin");
  // Leaves sector 9 written. On a blank flash the next run would have nothing to erase and no
  // erase pass to show.
  ASSERT_EQ(run({"--flash", flash, "--json"}).status, 0);
  // One string, because script hands it to a shell; the single quotes keep the paths whole there.
  std::string command =
      std::string(FLASHUPD_BIN) + " run '" + image + "' --engine host --flash '" + flash + "'";
  // With -e, script exits with the status of the command it ran, so the check below is about
  // flashupd; -q leaves out script's own start and end messages.
  Outcome r = run_program({"script", "-q", "-e", "-c", command, dir.path("typescript")});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes seen = read_bytes(dir.path("typescript"));
  std::string screen(seen.begin(), seen.end());
  // The two spaces before and the bracket after tie the match to the status line, so the same
  // words in the console text do not count.
  size_t erase = screen.find("  erase pass  ["), code = screen.find("  code region  [");
  // Both must be found before their order means anything: a missing code region gives npos, the
  // largest value, and the order check alone would pass.
  EXPECT_NE(erase, std::string::npos) << screen;
  EXPECT_NE(code, std::string::npos) << screen;
  EXPECT_LT(erase, code);
  EXPECT_NE(screen.find("  returned  [########################] 100%"), std::string::npos) << screen;
}

// Image bytes never reach the terminal raw: a section name with an escape
// sequence is listed escaped by inspect and by the updater's console in run.
TEST_F(RunTest, ImageBytesReachTheTerminalEscaped) {
  Bytes b = read_bytes(image);
  // The length of 9 takes in the terminating zero, so the match has to end where the name ends.
  std::string needle(".comment", 9);
  auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
  // Has to be fatal: the next step writes through this iterator.
  ASSERT_NE(at, b.end());
  // Exactly 8 bytes, two escape characters and six printable ones, replace the 8 of .comment. The
  // zero after them stays, and so do the file's size and offsets.
  std::memcpy(&*at, "\x1b[2J\x1b[31", 8);
  write_bytes(image, b);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", image},
                                               std::vector<std::string>{"run", image, "--engine", "host"}}) {
    SCOPED_TRACE(args[0]);
    Outcome r = flashupd(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("\\x1b[2J\\x1b[31"), std::string::npos) << r.out;
  }
}

// A cut in the middle of a run must still save the flash as it stood at that moment, half-written
// sector included.
TEST_F(RunTest, PowerCutLeavesAPartlyWrittenFlash) {
  std::string flash = dir.path("flash.bin");
  Outcome r = run({"--flash", flash, "--power-cut-after-writes", "20000", "--json"});
  EXPECT_EQ(r.status, 1);
  Bytes b = read_bytes(flash);
  ASSERT_EQ(b.size(), 0x400000u);
  // 20000 bus writes are four per word: the FPGA sector is partly programmed.
  EXPECT_NE(b[0x10000], 0xFF);
  // At four bus writes a word, 20000 writes program at most 5000 words, or 0x2710 bytes, of a
  // sector 0x10000 bytes long. Its last word, at 0x1FFFE, is therefore still erased.
  EXPECT_EQ(b[0x1FFFE], 0xFF);
}

// A file that is no image is not a usage error: the updater runs, rejects it on the display and
// writes no sector, so the status is 1 and not 2. No engine is named, to show that such a file
// gets the host engine.
TEST_F(RunTest, RunsAFileThatIsNoImageAtAll) {
  write_bytes(dir.path("junk.bin"), pattern(1000, 3));
  Outcome r = flashupd({"run", dir.path("junk.bin"), "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  json j = parse_json(r.out);
  EXPECT_EQ(j["engine"], "host");
  EXPECT_EQ(j["outcome"], "fatal-alert");
  EXPECT_EQ(j["display"], "  INVALID CODE  ");
  EXPECT_TRUE(j["written"].empty());
}

// A missing subcommand exits with 2 and explains itself on stderr; help that was asked for exits
// with 0 and goes to stdout.
TEST(Usage, NoSubcommandIsAUsageError) {
  Outcome r = flashupd({});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(flashupd({"--help"}).status, 0);
  Outcome help = flashupd({"run", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--power-cut-after-writes"), std::string::npos);
}

TEST_F(RunTest, TakesRepeatedFaultsBeforeTheImage) {
  // Each --fault must take just one value. If it went on collecting words, the last one would
  // swallow the image path that follows it.
  Outcome r = flashupd({"run", "--fault", "weak@0x20040:1", "--fault", "program-fail@0x20030", image,
                        "--engine", "host", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(parse_json(r.out)["outcome"], "fatal-alert");
}

// The image carries the board build of the updater: by default it runs on the
// ARM engine, and the two engines leave the same console and flash.
TEST_F(RunTest, ArmCodeInTheImageRunsOnTheArmEngineWithTheSameResult) {
  // A precondition: without ARM code in the image the default below would be the host engine, and
  // the test would compare that engine with itself.
  ASSERT_TRUE(
      parse_json(flashupd({"inspect", image, "--json"}).out)["elf"]["arm_code_at_0x700000"].get<bool>());
  // Neither an engine nor an updater is named, so the choice rests on the image alone.
  Outcome arm = flashupd({"run", image, "--flash-out", dir.path("arm.bin"), "--json"});
  Outcome host = run({"--flash-out", dir.path("host.bin"), "--json"});
  ASSERT_EQ(arm.status, 0) << arm.err;
  json a = parse_json(arm.out), h = parse_json(host.out);
  EXPECT_EQ(a["engine"], "arm");
  EXPECT_EQ(h["engine"], "host");
  EXPECT_EQ(a["console_bytes"], h["console_bytes"]);
  EXPECT_EQ(a["display_history"], h["display_history"]);
  EXPECT_EQ(a["written"], h["written"]);
  EXPECT_EQ(read_bytes(dir.path("arm.bin")), read_bytes(dir.path("host.bin")));
}

// The arm engine runs on dynarmic unless told otherwise; both CPUs leave the same
// board behind. A CPU that does not exist, or one for the host engine, is refused.
TEST_F(RunTest, CpuChoosesTheArmEnginesEmulator) {
  Outcome fast = flashupd({"run", image, "--flash-out", dir.path("dynarmic.bin"), "--json"});
  Outcome reference =
      flashupd({"run", image, "--cpu", "unicorn", "--flash-out", dir.path("unicorn.bin"), "--json"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  json f = parse_json(fast.out), r = parse_json(reference.out);
  EXPECT_EQ(f["cpu"], "dynarmic");
  EXPECT_EQ(r["cpu"], "unicorn");
  // The CPU's name is the one permitted difference. Once it is gone the whole objects must be
  // equal, simulated time and bus counts included.
  f.erase("cpu");
  r.erase("cpu");
  EXPECT_EQ(f, r);
  EXPECT_EQ(read_bytes(dir.path("dynarmic.bin")), read_bytes(dir.path("unicorn.bin")));
  EXPECT_NE(flashupd({"run", image, "--cpu", "unicorn"}).out.find("engine:     arm (unicorn)"),
            std::string::npos);
}

// The engine and CPU words are read with the command line: run and sweep refuse
// the same words with the same text, before anything is written.
TEST_F(RunTest, UnknownEngineOrCpuWordsAreRefusedByRunAndSweep) {
  // One path for all the cases: as soon as a refused command creates it, the check of that case
  // fails.
  const std::string written = dir.path("written");
  for (const char* command : {"run", "sweep"}) {
    for (const auto& [option, word, text] :
         {std::tuple{"--engine", "ARM", "--engine: 'ARM' is neither host nor arm"},
          std::tuple{"--engine", "", "--engine: '' is neither host nor arm"},
          std::tuple{"--cpu", "cortex", "--cpu: 'cortex' is neither dynarmic nor unicorn"}}) {
      // The commands name their output differently, --flash-out for run and --out for sweep. The
      // std::string makes this a comparison of text; two char pointers would be compared by
      // address.
      Outcome o = flashupd(
          {command, image, option, word, command == std::string("run") ? "--flash-out" : "--out", written});
      EXPECT_EQ(o.status, 2) << command << " " << option << " " << word;
      // Compares the whole of stderr, so a refused command may not print anything else there, such
      // as the line that names the chosen engine.
      EXPECT_EQ(o.err, std::string("flashupd: ") + text + "\n") << command;
      EXPECT_NE(::access(written.c_str(), F_OK), 0) << command;
    }
  }
}

// With a CPU clock the update takes longer on the board, on either CPU alike, and
// leaves the same flash.
TEST_F(RunTest, CpuClockMakesInstructionsTakeBoardTime) {
  // The run without a clock gives the base for both comparisons: the time that must be exceeded
  // and the flash that must come out the same.
  Outcome plain = flashupd({"run", image, "--flash-out", dir.path("plain.bin"), "--json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  uint64_t plainNs = parse_json(plain.out)["sim_time_ns"];
  std::vector<uint8_t> flash = read_bytes(dir.path("plain.bin"));
  uint64_t ns[2] = {};
  for (int i = 0; i < 2; ++i) {
    const char* cpu = i == 0 ? "dynarmic" : "unicorn";
    Outcome o = flashupd({"run", image, "--cpu", cpu, "--cpu-clock", "200", "--flash-out",
                          dir.path(std::string(cpu) + ".bin"), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    json j = parse_json(o.out);
    EXPECT_EQ(j["cpu_clock_mhz"], 200) << cpu;
    ns[i] = j["sim_time_ns"];
    EXPECT_GT(ns[i], plainNs) << cpu;
    EXPECT_EQ(read_bytes(dir.path(std::string(cpu) + ".bin")), flash) << cpu;
  }
  // Subtracts the smaller from the larger, since unsigned values would wrap below zero. The two
  // CPUs may differ by less than a thousandth: for 5000000000 ns, by less than 5000000 ns.
  EXPECT_LT(ns[0] > ns[1] ? ns[0] - ns[1] : ns[1] - ns[0], ns[1] / 1000);
  EXPECT_NE(flashupd({"run", image, "--cpu-clock", "200"}).out.find("engine:     arm (dynarmic, 200 MHz)"),
            std::string::npos);
}

TEST_F(RunTest, AnUpdaterElfChoosesTheArmEngine) {
  // An updater given as a file is ARM code, so the ARM engine runs it without being asked for by
  // name.
  Outcome r = flashupd({"run", image, "--updater", FLASHUPD_UPDATER_ELF, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = parse_json(r.out);
  EXPECT_EQ(j["engine"], "arm");
  EXPECT_EQ(j["display"], "CODE OK         ");
  // The host engine has its updater built in and takes none.
  Outcome host = flashupd({"run", image, "--updater", FLASHUPD_UPDATER_ELF, "--engine", "host"});
  EXPECT_EQ(host.status, 2);
  EXPECT_NE(host.err.find("--updater"), std::string::npos) << host.err;
}

TEST_F(RunTest, FlashTimingChoosesHowFastTheFlashIs) {
  // Runs the update with the given options and returns its simulated time, after checking that it
  // succeeded and broke no flash rule. It uses EXPECT because ASSERT returns without a value and
  // would not compile in a lambda that returns one.
  auto sim_time = [&](std::vector<std::string> args) {
    args.push_back("--json");
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    json j = parse_json(r.out);
    EXPECT_TRUE(j["violations"].empty());
    return j["sim_time_ns"].get<uint64_t>();
  };
  std::string file = dir.path("timing.json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a run reads it.
  std::ofstream(file) << R"({"program_ns": 18000, "program_limit_ns": 400000})";
  const uint64_t usual = sim_time({});
  EXPECT_EQ(sim_time({"--flash-timing", "typ"}), usual);  // the same times, DQ5 later
  const uint64_t slower = sim_time({"--flash-timing", file});
  const uint64_t slowest = sim_time({"--flash-timing", "max"});
  // The order is what counts, not the figures: a file with 18 us for a word program has to land
  // between the default and the slowest timing.
  EXPECT_GT(slower, usual);
  EXPECT_GT(slowest, slower);
}

// One command line that must be refused, with a piece of the message expected on stderr. The
// arguments hold placeholders because the table is built before a fixture, and with it a scratch
// directory, exists; "@image" stands for the packed image.
struct RunRefusal {
  const char* what;
  std::vector<std::string>
      args;  // "@flash" is a flash file of the wrong size, "@timing" one of wrapping times
  const char* message;
  friend void PrintTo(const RunRefusal& c, std::ostream* out) { *out << c.what; }
};

class RunRefused : public RunTest, public ::testing::WithParamInterface<RunRefusal> {};

// The order matters: placeholders are replaced and input files made first, then the directory is
// listed, and only then does the command run, so a new entry must be its doing.
TEST_P(RunRefused, ExitsWithStatus2AndWritesNothing) {
  const RunRefusal& c = GetParam();
  std::string flash = dir.path("flash.bin");
  std::vector<std::string> args;
  std::string timing = dir.path("timing.json");
  for (const std::string& a : c.args)
    args.push_back(a == "@flash" ? flash : a == "@image" ? image : a == "@timing" ? timing : a);
  // The file is one byte short of the 4194304 that a flash file must have. It is made just for the
  // cases that name it, and serves as a file that is not JSON too.
  if (std::find(c.args.begin(), c.args.end(), "@flash") != c.args.end())
    write_bytes(flash, Bytes(0x3FFFFF, 0xFF));
  // The value is the largest that 64 bits hold, so adding any time to it would wrap round to a
  // small one.
  if (std::find(c.args.begin(), c.args.end(), "@timing") != c.args.end())
    std::ofstream(timing) << R"({"program_ns": 18446744073709551615})";
  // Gives every case several outputs it could create. Without them, an unchanged directory would
  // prove little.
  args.insert(args.end(), {"--flash-out", dir.path("out.bin"), "--console", dir.path("console.log"),
                           "--trace", dir.path("trace.jsonl")});
  std::vector<std::string> before = dir.entries();
  // Empty when the case has no flash file, and the comparison at the end is then skipped.
  Bytes flash_before = exists(flash) ? read_bytes(flash) : Bytes{};
  Outcome r = flashupd(args);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // The refusal comes before the updater starts, so not even a first console line may appear.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(dir.entries(), before);
  if (!flash_before.empty()) {
    EXPECT_EQ(read_bytes(flash), flash_before);
  }
}

// Several cases sit right at a limit. A load address of 0x6FFFF0 leaves 16 bytes below the updater
// at 0x700000, so a longer image reaches into it; 0x7FFFFC lies in the last four bytes of the
// arena that ends at 0x800000; a device code of 0x10000 is one more than 16 bits hold. A case
// belongs here if it exits with 2 and prints nothing on stdout.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RunRefused,
    ::testing::Values(
        RunRefusal{"flash_of_wrong_size", {"run", "@image", "--flash", "@flash"}, "exactly 4194304"},
        RunRefusal{"unreadable_image", {"run", "no-such-image.elf"}, "no-such-image.elf"},
        RunRefusal{"image_beyond_ram", {"run", "@image", "--load-address", "0x03FFF000"}, "do not fit"},
        // The image placed over what the updater writes while it reads the image.
        RunRefusal{"image_over_the_updater_code_on_the_arm_engine",
                   {"run", "@image", "--load-address", "0x700000"},
                   "the update image at 0x700000 ("},
        RunRefusal{"image_over_the_updater_code_on_the_host_engine",
                   {"run", "@image", "--engine", "host", "--load-address", "0x700000"},
                   "would cover the image's loadable segment 0 (0x700000, "},
        RunRefusal{"image_reaching_into_the_updater_code_from_below",
                   {"run", "@image", "--engine", "host", "--load-address", "0x6FFFF0"},
                   "would cover the image's loadable segment 0 (0x700000, "},
        RunRefusal{
            "image_over_the_stack_and_arena",
            {"run", "@image", "--load-address", "0x770000"},
            "would cover the loader's stack and the updater's work memory arena (0x770000 to 0x800000)"},
        RunRefusal{"image_over_the_arena_on_the_host_engine",
                   {"run", "@image", "--engine", "host", "--load-address", "0x7FFFFC"},
                   "would cover the loader's stack and the updater's work memory arena"},
        RunRefusal{"bad_number", {"run", "@image", "--handover", "12x"}, "--handover"},
        RunRefusal{"number_too_big", {"run", "@image", "--device-code", "0x10000"}, "--device-code"},
        RunRefusal{"bad_fault", {"run", "@image", "--fault", "program-fail"}, "--fault"},
        RunRefusal{"output_into_a_missing_directory",
                   {"run", "@image", "--mirror", "no-such-dir/mirror.log"},
                   "cannot write into no-such-dir"},
        RunRefusal{"unknown_engine", {"run", "@image", "--engine", "x86"}, "--engine"},
        RunRefusal{"unknown_cpu", {"run", "@image", "--cpu", "cortex"}, "--cpu"},
        RunRefusal{
            "cpu_on_the_host_engine", {"run", "@image", "--engine", "host", "--cpu", "unicorn"}, "--cpu"},
        RunRefusal{"cpu_clock_of_0", {"run", "@image", "--cpu-clock", "0"}, "--cpu-clock"},
        RunRefusal{"cpu_clock_not_a_number", {"run", "@image", "--cpu-clock", "fast"}, "--cpu-clock"},
        RunRefusal{"cpu_clock_too_fast", {"run", "@image", "--cpu-clock", "1000000"}, "--cpu-clock"},
        RunRefusal{"cpu_clock_on_the_host_engine",
                   {"run", "@image", "--engine", "host", "--cpu-clock", "200"},
                   "--cpu-clock"},
        RunRefusal{"power_cut_after_no_write",
                   {"run", "@image", "--power-cut-after-writes", "0"},
                   "--power-cut-after-writes: counts from 1"},
        RunRefusal{"flash_timing_neither_name_nor_file",
                   {"run", "@image", "--flash-timing", "fast"},
                   "fast: cannot read"},
        RunRefusal{"flash_timing_file_not_json", {"run", "@image", "--flash-timing", "@flash"}, "not JSON"},
        RunRefusal{
            "flash_timing_beyond_any_part",
            {"run", "@image", "--flash-timing", "@timing"},
            "program_ns: a whole number of nanoseconds from 1000 to 1000000000 (a word program takes 1 us "
            "to 1 s on a flash part)"},
        RunRefusal{"unknown_option", {"run", "@image", "--no-such-option"}, "no-such-option"}),
    [](const ::testing::TestParamInfo<RunRefusal>& info) { return std::string(info.param.what); });

// Stands outside the table and its fixture, since it needs neither an image nor any output file.
TEST(RunRefusedWithoutImage, MissingImageArgument) {
  Outcome r = flashupd({"run"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("image"), std::string::npos) << r.err;
}

// The demo makes its own payloads and image and runs the update twice on one flash file, so it
// needs just a scratch directory and not the fixture's image.
TEST(Demo, UpdatesTwiceAndLeavesTheFpgaSectorAndBootRegionAloneTheSecondTime) {
  ScratchDir dir;
  std::string out = dir.path("demo");
  Outcome r = flashupd({"demo", "--out", out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("left the FPGA sector (8) and the boot region (0 to 6) alone"), std::string::npos)
      << r.out;
  // Both runs leave a console log, a trace and a report under their own prefix, so the second does
  // not replace the first's.
  for (const char* f : {"uboot.bin", "linux.bin", "rom.bin", "fpga.bin", "boot.bin", "update.elf",
                        "flash.bin", "run1-console.log", "run1-trace.jsonl", "run1-report.html",
                        "run2-console.log", "run2-trace.jsonl", "run2-report.html"})
    EXPECT_TRUE(exists(out + "/" + f)) << f;
  // Reads the final flash back with inspect, a second opinion on the result that does not rest on
  // what the demo printed.
  Outcome flash = flashupd({"inspect", out + "/flash.bin", "--json"});
  EXPECT_TRUE(parse_json(flash.out)["code_ok"].get<bool>());
}

}  // namespace
}  // namespace clitest
