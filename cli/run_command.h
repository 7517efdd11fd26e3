// flashupd run: the updater on the simulated board, with its console live, and
// what the board was left in written back.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/json_out.h"
#include "base/sector_ranges.h"
#include "emu/arm_cpu.h"
#include "runs/board_option_table.h"
#include "runs/execute_run.h"
#include "runs/prepare_run.h"
#include "runs/profile_trace.h"
#include "runs/run_exit_status.h"
#include "runs/run_request.h"
#include "sim/run.h"
#include "sim/text_format.h"

namespace flashupd {

// The board options' words (runs/board_option_table.h) and run's own.
struct RunCommandOptions : BoardOptionWords {
  std::string image;
  // The image's bytes when the caller has read them already; image then only names them.
  std::optional<Bytes> image_bytes;
  std::string flash;
  std::string flash_out;
  std::vector<std::string> faults;
  std::string power_cut_after_writes;
  std::string power_cut_at_ns;
  std::string seed = std::to_string(RunRequest{}.seed);
  std::string console;
  std::string mirror;
  std::string trace;
  bool trace_words = false;
  bool json = false;
  std::string report;  // the run as an HTML page
  std::string vcd;     // the board's lines as a Value Change Dump
  std::string vcd_from, vcd_to;
  std::string profile;   // where the time went, as a trace-event file for a trace viewer
  std::string gdb;       // [HOST:]PORT to wait for a debugger on (arm engine)
  std::string coverage;  // lcov tracefile of the updater's lines that ran (arm engine)
};

// The engine as the summaries name it: "host", "arm (unicorn)", "arm (dynarmic, 200 MHz)".
// cpu is empty on the host engine; cpuMhz 0 when instructions take no time.
std::string engine_text(sim::Engine engine, const std::string& cpu, uint64_t cpuMhz);
struct RunNotes;
Json run_json(const PreparedRun& run, const sim::RunResult& result, const RunNotes& notes);
// The kinds of wait that took the most simulated time, the largest first: "sector
// erases 26.1 s, word programs 10.9 s, display waits 0.4 s", or "none".
std::string time_consumers_text(const std::vector<ConsumedTime>& largest);
Json time_consumers_json(const std::vector<ConsumedTime>& largest);
// One line of the trace, JSON Lines.
std::string trace_line(const sim::Event& event);
void print_summary(const PreparedRun& run, const sim::RunResult& result, const RunNotes& notes,
                   const std::vector<ConsumedTime>& largest, std::ostream& out);
// The run as a self-contained HTML page, from its result, the events the page draws
// on and the run's notes (the faults as the summary tells them).
std::string report_html(const RunCommandOptions& options, const PreparedRun& run,
                        const sim::RunResult& result, const std::vector<sim::Event>& events,
                        const RunNotes& notes);

// Whether "-" names standard output for one of the logs; the live view and the
// summary then go to standard error.
bool writes_to_stdout(const RunCommandOptions& options);
// The whole subcommand; returns the exit status (128 + the signal when a stop
// signal ended it), and the result when asked.
int run_command(const RunCommandOptions& options, std::ostream& out, sim::RunResult* result_out = nullptr);

}  // namespace flashupd
