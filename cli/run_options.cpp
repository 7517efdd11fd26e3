#include "cli/run_options.h"

#include "cli/board_options.h"
#include "sim/flash_fault.h"

namespace flashupd {

void add_run_options(CLI::App* c, RunCommandOptions& o) {
  c->add_option("image", o.image, "the update image, loaded as the board's loader does")
      ->required()
      ->type_name("FILE");
  c->add_option("--flash", o.flash, "flash contents, 4 MiB; missing means erased; written back at the end")
      ->type_name("FILE");
  c->add_option("--flash-out", o.flash_out, "write the flash here instead, leaving --flash untouched")
      ->type_name("FILE");
  add_board_options(c, o);
  c->add_option("--fault", o.faults, "flash fault, repeatable: " + sim::flash_fault_forms())
      ->type_name("SPEC")
      ->allow_extra_args(false);
  c->add_option("--power-cut-after-writes", o.power_cut_after_writes,
                "power fails right after the Nth bus write to the flash window")
      ->type_name("N");
  c->add_option("--power-cut-at-ns", o.power_cut_at_ns, "power fails at this simulated time")->type_name("N");
  c->add_option("--seed", o.seed, "decides what an interrupted flash operation leaves")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--console", o.console, "raw bytes of the console port; - for standard output")
      ->type_name("FILE");
  c->add_option("--mirror", o.mirror, "raw bytes of the mirror port; - for standard output")
      ->type_name("FILE");
  c->add_option("--trace", o.trace, "timed events, JSON Lines, written as they happen; - for standard output")
      ->type_name("FILE");
  c->add_flag("--trace-words", o.trace_words, "also every programmed flash word in the trace");
  c->add_flag("--json", o.json, "one JSON object on standard output instead of the live view");
  c->add_option("--report", o.report, "the run as one self-contained HTML page")->type_name("FILE");
  c->add_option("--vcd", o.vcd, "serial, panel, display, light and flash lines as a Value Change Dump")
      ->type_name("FILE");
  c->add_option("--profile", o.profile,
                "where the simulated time went (phases, flash erases and programs, display and serial busy "
                "times) as a trace-event JSON file for a trace viewer")
      ->type_name("FILE");
  c->add_option("--vcd-from", o.vcd_from, "first simulated nanosecond of the waveform file")->type_name("NS");
  c->add_option("--vcd-to", o.vcd_to, "last simulated nanosecond of the waveform file")->type_name("NS");
  c->add_option(
       "--gdb", o.gdb,
       "wait before the first instruction for a GDB connection on [HOST:]PORT (127.0.0.1 unless a host "
       "is given; port 0 picks a free one; arm engine)")
      ->type_name("[HOST:]PORT");
  c->add_option("--coverage", o.coverage, "lcov tracefile of the updater's lines that ran (arm engine)")
      ->type_name("FILE");
}

}  // namespace flashupd
