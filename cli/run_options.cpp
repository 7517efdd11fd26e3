/*
 * Ties the words of run's command line to the fields of a RunCommandOptions through CLI11. A live
 * command line and read_run_options go through the same declarations, so an option added here is
 * known to both. Apart from the engine, the CPU and the flags, values stay text at this stage, and
 * their numbers are parsed later. The options hold references to the fields, so the object passed
 * in must outlive the parsing.
 */
#include "cli/run_options.h"

#include "cli/cli_error.h"

namespace flashupd {

// The words become their types as the command line is read.
void add_engine_options(CLI::App* c, RunCommandOptions& o, const std::string& engineHelp,
                        const std::string& cpuHelp) {
  // The callback runs only when the option is given; otherwise engine stays empty, which is what
  // lets it be chosen from the image and --updater.
  c->add_option_function<std::string>(
       "--engine", [&o](const std::string& word) { o.engine = engine_option(word); }, engineHelp)
      ->type_name("host|arm");
  c->add_option_function<std::string>(
       "--cpu", [&o](const std::string& word) { o.cpu = cpu_option(word); }, cpuHelp)
      ->type_name("dynarmic|unicorn");
}

void add_cpu_clock_option(CLI::App* c, RunCommandOptions& o, const std::string& help) {
  // Kept as text; not given, it stays empty, which means that instructions take no time.
  c->add_option("--cpu-clock", o.cpu_clock, help)->type_name("MHZ");
}

void add_run_options(CLI::App* c, RunCommandOptions& o) {
  // A name without dashes makes this a positional argument, and required makes the parse fail when
  // it is missing.
  c->add_option("image", o.image, "the update image, loaded as the board's loader does")
      ->required()
      ->type_name("FILE");
  c->add_option("--flash", o.flash, "flash contents, 4 MiB; missing means erased; written back at the end")
      ->type_name("FILE");
  c->add_option("--flash-out", o.flash_out, "write the flash here instead, leaving --flash untouched")
      ->type_name("FILE");
  add_engine_options(
      c, o, "host or arm; arm when the image or --updater holds ARM code at 0x700000",
      "the arm engine's CPU: dynarmic (fast), or unicorn (the reference); dynarmic by default");
  add_cpu_clock_option(c, o, "the arm engine's CPU clock: each instruction then takes a cycle of board time");
  c->add_option("--updater", o.updater, "updater ELF whose segments replace the image's (arm engine)")
      ->type_name("FILE");
  // capture_default_str copies the field's present value into the help text, so o should still
  // hold its initial values when this function is called. As the fields are strings, a default
  // such as 0x005F is shown in hex, as written.
  c->add_option("--handover", o.handover, "hand-over word at 0x900001E0 (1: return to the loader)")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--device-code", o.device_code, "autoselect word 1; its low byte is the device code")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--maker-code", o.maker_code, "autoselect word 0")->capture_default_str()->type_name("N");
  c->add_option("--load-address", o.load_address, "where the loader puts the image")
      ->capture_default_str()
      ->type_name("N");
  // An option bound to a vector would otherwise go on taking the words after it. With one value
  // for each --fault, the image in "--fault erase-fail@20 image.bin" is still read as the image.
  c->add_option("--fault", o.faults,
                "flash fault, repeatable: program-fail@OFF, program-late-fail@OFF, program-timeout@OFF, "
                "erase-fail@SECTOR, erase-late-fail@SECTOR, erase-timeout@SECTOR, weak@OFF[:N]")
      ->type_name("SPEC")
      ->allow_extra_args(false);
  // One field carries all three forms, the two words or a file name, and stays empty for the
  // board's usual part.
  c->add_option("--flash-timing", o.flash_timing,
                "flash timing: typ or max (the datasheet's typical or maximum times, DQ5 only past the "
                "maxima), or a JSON file of times in ns (program_ns, erase_ns, erase_window_ns, ...)")
      ->type_name("typ|max|FILE");
  c->add_option("--power-cut-after-writes", o.power_cut_after_writes,
                "power fails right after the Nth bus write to the flash window")
      ->type_name("N");
  c->add_option("--power-cut-at-ns", o.power_cut_at_ns, "power fails at this simulated time")->type_name("N");
  c->add_option("--seed", o.seed, "decides what an interrupted flash operation leaves")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--max-sim-seconds", o.max_sim_seconds, "simulated time before the run is stopped")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--status-passes", o.status_passes, "light changes of the status loop before the run ends")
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
  // Both ends stay empty unless given; the window in PreparedRun starts out as 0 to UINT64_MAX.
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

RunCommandOptions read_run_options(const std::vector<std::string>& words, const std::string& what) {
  RunCommandOptions o;
  CLI::App app{"run", "run"};
  // o is declared before app, so the fields that app refers to outlive it.
  add_run_options(&app, o);
  // CLI11 takes the words last to first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    // This overload takes words from the back of the vector and expects no program name. The words
    // image.bin, --seed, 7 are therefore handed over as 7, --seed, image.bin.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a call for help as a ParseError too, so --help among the words ends here just
    // like an unknown option or a missing image.
    throw CliError(what + ": " + e.what());
  }
  return o;
}

}  // namespace flashupd
