// A stop signal that comes before a command has done anything of its own: the
// debugger stops flashupd where main starts building the command line, before
// it is parsed, and hands it the signal there.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace clitest {
namespace {

struct EarlySignal {
  const char* name;
  std::vector<std::string> args;  // "@x" is x in the scratch directory
  const char* signal;
  const char* gdb_says;      // how the program ended, in gdb's words
  const char* program_says;  // on its standard error, or ""
};

class EarlySignals : public ::testing::TestWithParam<EarlySignal> {};

TEST_P(EarlySignals, EndAsTheCommandPromises) {
  const EarlySignal& c = GetParam();
  ScratchDir dir;
  Payloads p = write_payloads(dir, 0x1000, 0x2000, 0x3000, 0x800, 0x801);
  ASSERT_EQ(flashupd(pack_args(p, dir.path("i.elf"))).status, 0);
  // The breakpoint goes before the signal: the handler returns to where it was set.
  // A signal the program raises itself goes to it as any other.
  std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx"};
  for (const std::string& command : std::vector<std::string>{
           "set startup-with-shell off", "handle SIGINT SIGTERM nostop noprint pass",
           "break flashupd::add_commands", "run", "delete", "signal " + std::string(c.signal)})
    argv.insert(argv.end(), {"-ex", command});
  argv.insert(argv.end(), {"--args", FLASHUPD_BIN});
  for (const std::string& a : c.args) argv.push_back(a.size() > 1 && a[0] == '@' ? dir.path(a.substr(1)) : a);
  // The leak checker of a sanitizer build cannot work under the debugger.
  Outcome r = run_program(argv, {"ASAN_OPTIONS=detect_leaks=0"});
  // With the line table gdb names the function at once; without it (an optimised
  // build), after the address.
  ASSERT_TRUE(std::regex_search(r.out, std::regex("Breakpoint 1, (0x[0-9a-f]+ in )?flashupd::add_commands")))
      << r.out << r.err;
  EXPECT_NE(r.out.find(c.gdb_says), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(c.program_says), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(exists(dir.path("new.elf"))) << "pack wrote its image after the signal";
}

INSTANTIATE_TEST_SUITE_P(Table, EarlySignals,
                         ::testing::Values(
                             // Caught, and pack stops at its safe point: no image, status 128 + 15.
                             EarlySignal{"pack_stops_at_its_safe_point",
                                         {"pack", "-o", "@new.elf", "--uboot", "@uboot.bin", "--linux",
                                          "@linux.bin", "--rom", "@rom.bin", "--fpga", "@fpga.bin"},
                                         "SIGTERM",
                                         "exited with code 0217",
                                         "interrupted by SIGTERM; no file was changed"},
                             // inspect writes nothing: the signal ends it as it would any program.
                             EarlySignal{"inspect_ends_by_the_signal",
                                         {"inspect", "@i.elf"},
                                         "SIGINT",
                                         "Program terminated with signal SIGINT",
                                         ""}),
                         [](const ::testing::TestParamInfo<EarlySignal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace clitest
