// flashupd run --gdb with a real debugger: gdb-multiarch in batch mode against
// the updater ELF, attached to a run on the ARM engine, on each of its CPUs. Each
// run listens on a port the system picks, so tests in parallel do not meet.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "background_run.h"
#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

bool have_gdb() { return run_program({"gdb-multiarch", "--version"}).status == 0; }

class GdbBase : public ::testing::Test {
 protected:
  std::string cpu = "dynarmic";
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  void SetUp() override {
#ifndef FLASHUPD_UPDATER_ELF
    GTEST_SKIP() << "no board build of the updater";
#else
    if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch is not installed";
    ASSERT_EQ(pack_small_image(dir, image).status, 0);
#endif
  }

  // A run under the debugger: gdb's output, and the run's JSON object and status.
  struct Session {
    Outcome gdb;
    json run;
    int status;
    std::string err;
  };
  Session debug(std::vector<std::string> runArgs, const std::vector<std::string>& commands) {
    Session s;
    s.status = -1;
#ifdef FLASHUPD_UPDATER_ELF
    runArgs.insert(runArgs.begin(), {"run", image, "--engine", "arm", "--gdb", "127.0.0.1:0", "--json"});
    if (!cpu.empty()) runArgs.insert(runArgs.end(), {"--cpu", cpu});
    BackgroundRun run(runArgs, dir.path("run.out"), dir.path("run.err"));
    int port = run.port();
    if (port == 0) {
      ADD_FAILURE() << "the run named no port: " << read_text(dir.path("run.err"));
      return s;
    }
    // A loaded machine may answer slower than the two seconds gdb waits by default.
    std::vector<std::string> argv{"gdb-multiarch", "-batch", "-nx"};
    for (const char* c : {"set pagination off", "set remotetimeout 30"}) argv.insert(argv.end(), {"-ex", c});
    argv.insert(argv.end(), {"-ex", "target remote 127.0.0.1:" + std::to_string(port)});
    for (const std::string& c : commands) argv.insert(argv.end(), {"-ex", c});
    argv.push_back(FLASHUPD_UPDATER_ELF);
    s.gdb = run_program(argv);
    s.status = run.wait();
    s.err = read_text(dir.path("run.err"));
    s.run = parse_json(read_text(dir.path("run.out")));
#endif
    return s;
  }
};

// The debugger on each CPU.
class GdbTest : public GdbBase, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    cpu = GetParam();
    GdbBase::SetUp();
  }
};

TEST_P(GdbTest, BreakReadStepWatchAndContinueLeaveTheRunAsItWas) {
  Outcome plain = flashupd(
      {"run", image, "--engine", "arm", "--cpu", cpu, "--json", "--flash-out", dir.path("plain.bin")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  json expected = parse_json(plain.out);

  Session s =
      debug({"--flash-out", dir.path("debugged.bin")},
            {"break flash_erase_sector", "continue", "print index", "print sectionCount", "x/1hx 0x50000000",
             "x/1x 0x60000000", "monitor board", "monitor flash 9", "stepi", "info registers pc",
             "awatch *(unsigned int*)0x90300008", "delete 1", "continue", "delete", "continue"});
  // Monitor output and the target's messages may come on either of gdb's streams.
  const std::string out = s.gdb.out + s.gdb.err;
  std::smatch m;

  // The first erase: the argument is the sector the console names for it.
  ASSERT_NE(out.find("Breakpoint 1, flash_erase_sector"), std::string::npos) << out << s.gdb.err;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\\$1 = (-?[0-9]+)"))) << out;
  int sector = std::stoi(m[1]);
  std::string console = s.run["console_bytes"];
  std::smatch named;
  ASSERT_TRUE(std::regex_search(console, named, std::regex("ERASING SECTOR +([0-9]+)"))) << console;
  EXPECT_EQ(std::stoi(named[1]), sector);
  EXPECT_TRUE(std::regex_search(out, m, std::regex("\\$2 = [0-9]+\n"))) << out;

  // The flash in read-array mode reads as its array; the panel is refused, and why is said.
  EXPECT_NE(out.find("0x50000000:\t0xffff"), std::string::npos) << out;
  EXPECT_NE(s.gdb.err.find("Cannot access memory at address 0x60000000"), std::string::npos) << s.gdb.err;
  EXPECT_NE(s.err.find("reading the panel at 0x60000000 would move"), std::string::npos) << s.err;

  EXPECT_NE(out.find("display:  \"ERASING SECT."), std::string::npos) << out;
  EXPECT_NE(out.find("flash:    read mode"), std::string::npos) << out;
  EXPECT_NE(out.find("sector 9: 0x020000-0x02FFFF"), std::string::npos) << out;

  // One instruction on, inside the same function.
  EXPECT_TRUE(std::regex_search(
      out, m, std::regex("pc +0x[0-9a-f]+ +0x[0-9a-f]+ <flash_erase_sector\\(long\\)\\+4>")))
      << out;

  // The console's status register, a device, watched: the next console byte stops the run.
  EXPECT_NE(out.find("Hardware access (read/write) watchpoint 2: *(unsigned int*)0x90300008"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Value = 8"), std::string::npos) << out;
  EXPECT_NE(out.find("port_send"), std::string::npos) << out;

  // The end of the run is the end of the program; the run's outcome is unchanged.
  EXPECT_NE(out.find("the run ended: returned (value 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(s.status, 0);
  for (const char* key :
       {"outcome", "console_bytes", "display_history", "erased", "written", "sim_time_ns", "bus"})
    EXPECT_EQ(s.run[key], expected[key]) << key;
  EXPECT_EQ(read_bytes(dir.path("debugged.bin")), read_bytes(dir.path("plain.bin")));
}

TEST_P(GdbTest, RamWatchpointsStopAtEachNewValueAndReads) {
  Session s = debug({}, {"watch sectionCount", "continue", "continue", "rwatch sectionCount", "delete 1",
                         "continue", "delete", "continue"});
  const std::string out = s.gdb.out + s.gdb.err;
  EXPECT_NE(out.find("Old value = 0\nNew value = 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Old value = 1\nNew value = 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Hardware read watchpoint 2: sectionCount\n\nValue = 2"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  EXPECT_EQ(s.run["outcome"], "returned");
}

TEST_P(GdbTest, MonitorCutEndsTheRunAsAPowerCut) {
  Session s = debug({}, {"break flash_erase_sector", "continue", "monitor cut", "continue"});
  const std::string out = s.gdb.out + s.gdb.err;
  EXPECT_NE(out.find("power cut at"), std::string::npos) << out;
  EXPECT_NE(out.find("the run ended: power-cut (from the debugger at"), std::string::npos) << out;
  EXPECT_NE(out.find("exited with code 01"), std::string::npos) << out;
  EXPECT_EQ(s.run["outcome"], "power-cut");
  EXPECT_EQ(s.status, 1);
}

TEST_P(GdbTest, DetachingLetsTheRunFinishOnItsOwn) {
  Session s = debug({}, {"break flash_erase_sector", "continue", "detach"});
  EXPECT_NE(s.gdb.out.find("Breakpoint 1, flash_erase_sector"), std::string::npos) << s.gdb.out;
  EXPECT_EQ(s.run["outcome"], "returned");
  EXPECT_EQ(s.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cpus, GdbTest, ::testing::Values("dynarmic", "unicorn"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

using GdbDefaults = GdbBase;

// Without --cpu the debugger takes the fast CPU.
TEST_F(GdbDefaults, TheDefaultCpuTakesTheDebugger) {
  cpu.clear();
  Session s = debug({}, {"break flash_erase_sector", "continue", "detach"});
  EXPECT_NE(s.gdb.out.find("Breakpoint 1, flash_erase_sector"), std::string::npos) << s.gdb.out;
  EXPECT_EQ(s.run["cpu"], "dynarmic");
  EXPECT_EQ(s.run["outcome"], "returned");
}

TEST_F(GdbDefaults, RefusedWhereItCannotWork) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c :
       {Case{{"--engine", "host", "--gdb", "0"}, "--gdb: the debugger works on the ARM engine"},
        Case{{"--engine", "arm", "--gdb", "nonsense:port"}, "is not [HOST:]PORT"},
        Case{{"--engine", "arm", "--gdb", "65536"}, "'65536' is not [HOST:]PORT"},
        Case{{"--engine", "arm", "--gdb", "127.0.0.1:"}, "is not [HOST:]PORT"},
        Case{{"--engine", "host", "--coverage", dir.path("c.info")}, "--coverage: lines are"}}) {
    std::vector<std::string> args{"run", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = flashupd(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Listening where any host can connect is said; the address printed is one GDB takes.
TEST(GdbListen, EveryInterfaceIsWarnedOfAndAnIpv6AddressBracketed) {
  ScratchDir dir;
  ASSERT_EQ(pack_small_image(dir, dir.path("update.elf")).status, 0);
  struct Case {
    const char* given;
    const char* address;  // before the port
    bool warned;
  };
  for (const Case& c : {Case{"0.0.0.0:0", "0.0.0.0:", true}, Case{"[::]:0", "[::]:", true},
                        Case{"127.0.0.1:0", "127.0.0.1:", false}}) {
    const std::string errPath = dir.path(std::string("run.err.") + c.address);
    BackgroundRun run({"run", dir.path("update.elf"), "--engine", "arm", "--gdb", c.given},
                      dir.path("run.out"), errPath);
    const std::string address = run.debugger_address();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60), 143) << c.given;
    const std::string err = read_text(errPath);
    EXPECT_EQ(address.rfind(c.address, 0), 0u) << c.given << ": " << err;
    EXPECT_EQ(err.find("listens on every interface: any host that reaches this one can control the run") !=
                  std::string::npos,
              c.warned)
        << c.given << ": " << err;
  }
}

}  // namespace
}  // namespace clitest
