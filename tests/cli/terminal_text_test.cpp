// Bytes that come from the inputs (file names, section names) never reach the
// terminal raw: an escape sequence, a bell, a line feed or a carriage return in
// them is shown escaped, in messages and in every report line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "cli_harness.h"

namespace clitest {
namespace {

// Printable ASCII and the line feeds that end the program's own lines.
::testing::AssertionResult only_plain_text(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 || c >= 0x7F) && c != '\n')
      return ::testing::AssertionFailure() << "byte " << int{c} << " at " << i << " of: " << text;
  }
  return ::testing::AssertionSuccess();
}

// A name that would clear the screen, set the window title, ring the bell and
// start a new line, with its escaped form.
const std::string kHostile = "a\x1b[2J\x1b]0;t\x07z\r\n";
const std::string kShown = "a\\x1b[2J\\x1b]0;t\\x07z\\r\\n";

struct Shown {
  const char* what;
  // Makes what the command needs in dir and gives its arguments; name is kHostile in a file name.
  std::function<std::vector<std::string>(const ScratchDir& dir)> arguments;
  int status;
  bool on_stderr;    // where the name is expected
  const char* head;  // the line's text in front of the name
};

class TerminalText : public ::testing::TestWithParam<Shown> {};

std::vector<std::string> pack_to(const ScratchDir& dir, const std::string& out) {
  return pack_args(write_payloads(dir, 100, 100, 100, 100, 100), out);
}

TEST_P(TerminalText, ShowsNamesFromTheInputsEscaped) {
  const Shown& c = GetParam();
  ScratchDir dir;
  Outcome r = flashupd(c.arguments(dir));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(only_plain_text(r.out));
  EXPECT_TRUE(only_plain_text(r.err));
  const std::string& text = c.on_stderr ? r.err : r.out;
  EXPECT_NE(text.find(c.head + dir.path("") + kShown), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, TerminalText,
    ::testing::Values(Shown{"error_naming_a_payload",
                            [](const ScratchDir& dir) {
                              std::vector<std::string> args = pack_to(dir, dir.path("update.elf"));
                              *(std::find(args.begin(), args.end(), "--rom") + 1) = dir.path(kHostile);
                              return args;
                            },
                            2, true, "flashupd: "},
                      Shown{"pack_report",
                            [](const ScratchDir& dir) { return pack_to(dir, dir.path(kHostile)); }, 0, false,
                            ""},
                      Shown{"inspect_first_line",
                            [](const ScratchDir& dir) {
                              flashupd(pack_to(dir, dir.path(kHostile)));
                              return std::vector<std::string>{"inspect", dir.path(kHostile)};
                            },
                            0, false, "update image "},
                      Shown{"inspect_of_a_flash_dump",
                            [](const ScratchDir& dir) {
                              write_bytes(dir.path(kHostile), Bytes(4 << 20, 0xFF));
                              return std::vector<std::string>{"inspect", dir.path(kHostile)};
                            },
                            1, false, "flash dump "}),  // an erased flash holds no code: a problem
    [](const ::testing::TestParamInfo<Shown>& info) { return std::string(info.param.what); });

TEST(TerminalText, ACarriageReturnInASectionNameDoesNotTakeTheConsoleLineBack) {
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  ASSERT_EQ(flashupd(pack_to(dir, image)).status, 0);
  // The updater lists every section on the console, .comment among them.
  Bytes file = read_bytes(image);
  const std::string name(".comment", sizeof ".comment");
  auto at = std::find_end(file.begin(), file.end(), name.begin(), name.end());
  ASSERT_NE(at, file.end());
  at[2] = '\r';
  write_bytes(image, file);

  Outcome r = flashupd({"run", image, "--engine", "host"});
  EXPECT_TRUE(only_plain_text(r.out));
  EXPECT_NE(r.out.find("  .c\\rmment  0x00000000"), std::string::npos) << r.out;
  // The updater's own line ends (CR LF, and LF CR behind its section table) end lines, as before.
  EXPECT_NE(r.out.find("\n        SECTION  LMA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nImage sz = "), std::string::npos) << r.out;
}

TEST(TerminalText, VersionShowsTheUpdatersPlaceEscaped) {
  // A copy of flashupd installed under a hostile directory name, its updater beside it.
  ScratchDir dir;
  std::string prefix = dir.path(kHostile);
  for (const char* sub : {"", "/bin", "/share", "/share/flashupd"})
    ASSERT_EQ(::mkdir((prefix + sub).c_str(), 0755), 0) << sub;
  std::string program = prefix + "/bin/flashupd";
  write_bytes(program, read_bytes(FLASHUPD_BIN));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  write_bytes(prefix + "/share/flashupd/updater.elf", read_bytes(FLASHUPD_UPDATER_ELF));

  Outcome r = run_program({program, "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(only_plain_text(r.out));
  EXPECT_NE(r.out.find("updater: " + dir.path("") + kShown + "/bin/../share/flashupd/updater.elf\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace clitest
