// What the program ships beside itself: --version, the bash completion and the
// manual page made from the command-line definition, and the installed layout.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "cli_harness.h"

namespace clitest {
namespace {

// Checks what flashupd generates or installs around itself by handing it to the tools that use it:
// bash runs the completion script, groff formats the manual page, cmake installs the tree and
// readelf reads the installed updater. The program's own --help output is the reference for both
// the completion and the manual page, read through help_options(). Results are compared as sets of
// words, so order and repetition do not matter. The version and install tests are compiled only
// when the build defines the paths they need.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The options that `flashupd SUB --help` lists: the names before the first gap.
std::set<std::string> help_options(const std::string& sub) {
  std::set<std::string> out;
  std::istringstream in(flashupd({sub, "--help"}).out);
  for (std::string line; std::getline(in, line);) {
    // Option lines are indented by exactly two spaces; deeper continuation lines and headings fall
    // out here.
    if (line.rfind("  -", 0) != 0) continue;
    // A line such as "  -o,--output FILE" gives "-o,--output", which the loop below splits at the
    // comma. With no space after the names, find() returns npos and substr() takes the rest of the
    // line.
    std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
    for (std::string n; std::getline(names, n, ',');) out.insert(n);
  }
  return out;
}

class CompletionTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string script = dir.path("flashupd.bash");
  void SetUp() override {
    Outcome g = flashupd({"generate", "bash-completion"});
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to source a
    // missing script.
    ASSERT_EQ(g.status, 0) << g.err;
    write_bytes(script, Bytes(g.out.begin(), g.out.end()));
  }
  // What bash offers after the words; the last one is the word being completed.
  std::set<std::string> offered(const std::vector<std::string>& line) {
    std::string words = "flashupd";
    // The quotes keep an empty word as a word of its own, which is how bash presents a cursor
    // after a space. A word passed in must not contain a single quote itself.
    for (const std::string& w : line) words += " '" + w + "'";
    // The function is called directly with the variables bash would set. For {"run", "--eng"}
    // COMP_WORDS holds flashupd, run and --eng, and COMP_CWORD is 2, the index of the last one.
    // The cd makes file names complete from the scratch directory.
    std::string program = "cd '" + dir.path("") + "' && . '" + script + "' && COMP_WORDS=(" + words +
                          ") && COMP_CWORD=" + std::to_string(line.size()) +
                          " && _flashupd && printf '%s\\n' \"${COMPREPLY[@]}\"";
    Outcome o = run_program({"bash", "-c", program});
    EXPECT_EQ(o.status, 0) << o.err;
    // The local variable hides the function words(), hence the qualified name. With no candidates
    // printf still prints an empty line, which the split turns into an empty set.
    return clitest::words(o.out);
  }
};

TEST_F(CompletionTest, OffersWhatTheCommandLineTakes) {
  write_bytes(dir.path("update.elf"), {1});
  ASSERT_EQ(run_program({"mkdir", dir.path("out.d")}).status, 0);
  std::set<std::string> top = offered({""});
  for (const char* w : {"pack", "inspect", "run", "demo", "--version", "--help"})
    EXPECT_TRUE(top.count(w)) << w;
  // generate exists, as SetUp uses it, but it is kept out of the offers.
  EXPECT_FALSE(top.count("generate"));
  EXPECT_EQ(offered({"run", "update.elf", "--engine", ""}), (std::set<std::string>{"host", "arm"}));
  EXPECT_EQ(offered({"run", "--eng"}), (std::set<std::string>{"--engine"}));
  // This option takes a word or a file, so "u" finds the file and "t" the built-in name.
  EXPECT_EQ(offered({"run", "--flash-timing", "u"}), (std::set<std::string>{"update.elf"}));
  EXPECT_EQ(offered({"run", "--flash-timing", "t"}), (std::set<std::string>{"typ"}));
  EXPECT_EQ(offered({"run", "up"}), (std::set<std::string>{"update.elf"}));
  // Only the directory is offered, although update.elf and the script lie beside it.
  EXPECT_EQ(offered({"demo", "--out", ""}), (std::set<std::string>{"out.d"}));
  EXPECT_TRUE(offered({"run", "--handover", ""}).empty());
}

TEST_F(CompletionTest, EachSubcommandOffersExactlyTheOptionsItsHelpLists) {
  for (const char* sub : {"pack", "inspect", "run", "demo", "sweep", "sweep-merge"}) {
    std::set<std::string> help = help_options(sub);
    // Guards the comparison below, which would also hold for two empty sets.
    ASSERT_GT(help.size(), 1u) << sub;
    EXPECT_EQ(offered({sub, "-"}), help) << sub;
  }
}

TEST(ManPage, FormatsWithoutWarningsAndDescribesEveryOption) {
  Outcome man = flashupd({"generate", "man"});
  ASSERT_EQ(man.status, 0) << man.err;
  ScratchDir dir;
  write_bytes(dir.path("flashupd.1"), Bytes(man.out.begin(), man.out.end()));
  Outcome groff = run_program({"groff", "-man", "-Tutf8", "-ww", "-z", dir.path("flashupd.1")});
  EXPECT_EQ(groff.status, 0);
  // groff can warn and still exit with 0, so its error output has to be empty too.
  EXPECT_EQ(groff.err, "");
  for (const char* sub : {"pack", "inspect", "run", "demo", "sweep", "sweep-merge"})
    for (const std::string& option : help_options(sub)) {
      // The page writes each hyphen as \-, so --flash-timing is looked for as \-\-flash\-timing.
      // The closing \fR in the search keeps --flash from being satisfied by --flash-timing.
      std::string roff = std::regex_replace(option, std::regex("-"), "\\-");
      EXPECT_NE(man.out.find("\\fB" + roff + "\\fR"), std::string::npos) << sub << " " << option;
    }
  EXPECT_NE(man.out.find(".SH \"EXIT STATUS\""), std::string::npos);
}

#ifdef FLASHUPD_UPDATER_ELF
TEST(Version, NamesTheVersionAndTheUpdaterBuildThatPackUses) {
  Outcome v = flashupd({"--version"});
  ASSERT_EQ(v.status, 0) << v.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(v.out, m,
                                std::regex("^flashupd [0-9]+\\.[0-9]+\\.[0-9]+\nupdater: (.*)\n  ([0-9]+) "
                                           "bytes, CRC-32 ([0-9a-f]{8}), GCC: ")))
      << v.out;
  // The dot in the pattern stops at the end of the line, so the first group is the whole path.
  // Reading that file again checks the printed size and CRC-32 against its actual bytes.
  Bytes elf = read_bytes(m[1].str());
  EXPECT_EQ(std::stoul(m[2].str()), elf.size());
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, elf.data(), static_cast<uInt>(elf.size())));
  EXPECT_EQ(m[3].str(), crc);
}
#endif

#ifdef FLASHUPD_BUILD_DIR
TEST(Install, PutsProgramUpdaterManPageAndCompletionInTheirPlaces) {
  ScratchDir dir;
  std::string prefix = dir.path("usr");
  Outcome in = run_program({"cmake", "--install", FLASHUPD_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  for (const char* f : {"bin/flashupd", "share/flashupd/updater.elf", "share/man/man1/flashupd.1.gz",
                        "share/bash-completion/completions/flashupd"})
    EXPECT_TRUE(exists(prefix + "/" + f)) << f;
  // readelf takes the installed updater as the ARM executable it is.
  Outcome elf = run_program({"readelf", "-h", prefix + "/share/flashupd/updater.elf"});
  EXPECT_NE(elf.out.find("ARM"), std::string::npos) << elf.out;
  Outcome man = run_program({"sh", "-c", "zcat '" + prefix + "/share/man/man1/flashupd.1.gz' | head -1"});
  EXPECT_EQ(man.out.rfind(".TH FLASHUPD 1", 0), 0u) << man.out;
  // The installed program takes the updater installed beside it, not the build's.
  Outcome version = run_program({prefix + "/bin/flashupd", "--version"});
  ASSERT_EQ(version.status, 0) << version.err;
  // The path is expected with its "bin/.." part unresolved, as found from the program's own
  // location.
  EXPECT_NE(version.out.find("updater: " + prefix + "/bin/../share/flashupd/updater.elf\n"),
            std::string::npos)
      << version.out;
}
#endif

}  // namespace
}  // namespace clitest
