// A stop signal keeps what tells the run (the trace, the logs, the report, the
// waveforms) and leaves the flash file alone; a trace on standard output is
// there as the run goes, also when the run falls silent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "background_run.h"
#include "gate_cases.h"
#include "snippet_image.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

// jq's verdict on a trace: every line one JSON object, the last one the end
// event saying how the run ended.
void expect_trace_ends_with(const std::string& trace, const std::string& end_text) {
  Outcome jq = run_program({"jq", "-e", "-s", "--arg", "want", end_text,
                            "length > 1 and all(.[]; has(\"t_ns\") and has(\"event\")) and "
                            "(last | .event == \"end\" and .text == $want) and "
                            "([.[] | select(.event == \"end\")] | length == 1)",
                            trace});
  EXPECT_EQ(jq.status, 0) << "jq: " << jq.out << jq.err;
}

void diagnostics_kept_on_a_stop(const ScratchDir& dir) {
  ASSERT_EQ(pack_small_image(dir, dir.path("i.elf")).status, 0);
  const Bytes old_flash = pattern(0x400000, 5);
  write_bytes(dir.path("f.bin"), old_flash);
  ScratchDir logs;
  // A word that never takes keeps the updater retrying for the whole time budget.
  Child c = start({"run",      dir.path("i.elf"),  "--engine",  "host",
                   "--flash",  dir.path("f.bin"),  "--console", dir.path("c.log"),
                   "--mirror", dir.path("m.log"),  "--trace",   dir.path("t.jsonl"),
                   "--report", dir.path("r.html"), "--vcd",     dir.path("w.vcd"),
                   "--vcd-to", "2000000000",       "--fault",   "weak@0x20100:1000000"},
                  logs);
  ASSERT_TRUE(
      wait_until([&] { return text_of(c.out_path).find("WRITING SECTOR") != std::string::npos; }, 60s))
      << text_of(c.err_path);
  ASSERT_EQ(::kill(c.pid, SIGINT), 0);
  Outcome r = finish(c, 60);

  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.out.find("outcome:    interrupted (SIGINT)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("interrupted by SIGINT; --flash " + dir.path("f.bin") + " was not changed"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(whole(dir.path("f.bin")) == old_flash) << "the flash file changed";
  expect_trace_ends_with(dir.path("t.jsonl"), "interrupted: SIGINT");
  // The console as the summary's run left it: the updater's lines up to the stop.
  EXPECT_NE(text_of(dir.path("c.log")).find("WRITING SECTOR"), std::string::npos);
  EXPECT_TRUE(exists(dir.path("m.log")));
  EXPECT_NE(text_of(dir.path("r.html")).find("interrupted"), std::string::npos);
  Outcome fst = run_program({"vcd2fst", dir.path("w.vcd"), dir.path("w.fst")});
  EXPECT_EQ(fst.status, 0) << fst.err;
  std::vector<std::string> left = dir.entries();
  for (const std::string& name : left) EXPECT_EQ(name.find(".flashupd-"), std::string::npos) << name;
}

// Three console bytes, then reads of the timer for ever: the run goes on (the
// reads take board time up to the budget) without another event.
const std::vector<uint32_t> kSilentAfterThreeBytes = {
    0xE59F1018,  // ldr r1, =kConsoleData
    0xE3A00041,  // mov r0, #'A'
    0xE5C10000,  // strb r0, [r1]
    0xE5C10000,  // strb r0, [r1]
    0xE5C10000,  // strb r0, [r1]
    0xE59F2008,  // ldr r2, =kTimerCount
    0xE5923000,  // loop: ldr r3, [r2]
    0xEAFFFFFD,  // b loop
    0x90300010,  // kConsoleData
    0xA0900084,  // kTimerCount
};

void live_trace_on_standard_output(const ScratchDir& dir) {
  write_bytes(dir.path("quiet.elf"), emu_test::snippet_image(kSilentAfterThreeBytes));
  ScratchDir logs;
  Child c =
      start({"run", dir.path("quiet.elf"), "--engine", "arm", "--trace", "-", "--max-sim-seconds", "1000000"},
            logs);
  auto console_lines = [&] {
    std::string t = text_of(c.out_path);
    size_t n = 0;
    for (size_t at = t.find("\"event\":\"console\""); at != std::string::npos;
         at = t.find("\"event\":\"console\"", at + 1))
      ++n;
    return n;
  };
  bool seen = wait_until([&] { return console_lines() == 3 || !still_runs(c); }, 30s);
  EXPECT_TRUE(seen && still_runs(c)) << "the run's three console lines did not show while it ran: "
                                     << text_of(c.out_path) << text_of(c.err_path);
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  Outcome r = finish(c, 60);
  EXPECT_EQ(r.status, 143) << r.err;
  expect_trace_ends_with(c.out_path, "interrupted: SIGTERM");
}

}  // namespace

std::vector<GateCase> trace_gate_cases() {
  return {
      {"a_stop_signal_keeps_the_diagnostic_outputs",
       "SIGINT threw every output away: no trace, console, mirror, report or waveform file, only 'no file "
       "was "
       "changed'",
       diagnostics_kept_on_a_stop},
      {"a_trace_on_standard_output_shows_as_the_run_goes",
       "standard output was written in pieces of 64 KiB: a run that fell silent showed none of its trace "
       "until it ended",
       live_trace_on_standard_output},
  };
}

}  // namespace clitest
