/*
 * Declares the subcommands with their options and runs the one the user chose. add_commands binds
 * each option to a field of one State object, the parse fills those fields, and run_selected reads
 * them and hands them to the command's own function. So add_commands has to come before the parse
 * and run_selected after it. The exit status is the command's own, 0 for pack and generate once
 * they come back, or kExitUsage when no subcommand was given.
 */
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "base/cli_error.h"
#include "cli/board_options.h"
#include "cli/cli_docs.h"
#include "cli/demo.h"
#include "cli/inspect.h"
#include "cli/pack_command.h"
#include "cli/run_command.h"
#include "cli/run_options.h"
#include "cli/stop_signals.h"
#include "cli/sweep_command.h"
#include "cli/version.h"

namespace flashupd {

namespace {

struct InspectOptions {
  std::string file;
  std::string flash;
  // Taken from a fresh RunCommandOptions, so inspect and run start from the same default address
  // and a change there reaches both.
  std::string load_address = RunCommandOptions{}.load_address;
  bool json = false;
};

// The targets of the parser's bindings. CLI11 keeps references to these fields and writes them
// while parsing, so they must stay in place from add_commands until the command has run; locals of
// the add_ functions would be gone by then.
struct State {
  PackOptions pack;
  InspectOptions inspect;
  RunCommandOptions run;
  std::string demo_out = "demo-out";
  SweepCommandOptions sweep;
  std::vector<std::string> merge_files;
  bool merge_json = false;
  std::string merge_out;
  std::string merge_report;
  std::string generate;
};

// Built on the first call and alive until the program ends; each call hands out the same object.
State& state() {
  static State s;
  return s;
}

// A parse of pack without one of the options marked required() fails before pack_image is reached;
// the other files may stay unset.
void add_pack(CLI::App& app) {
  PackOptions& o = state().pack;
  CLI::App* c = app.add_subcommand("pack", "Write an update image from its payloads");
  c->add_option("-o,--out", o.out, "the update image to write")->required()->type_name("FILE");
  c->add_option("--uboot", o.uboot, "boot loader payload (.uboot)")->required()->type_name("FILE");
  c->add_option("--linux", o.linux_kernel, "kernel payload (.linux)")->required()->type_name("FILE");
  c->add_option("--rom", o.rom, "root file system payload (.rom)")->required()->type_name("FILE");
  c->add_option("--fpga", o.fpga, "FPGA configuration payload (.fpga)")->required()->type_name("FILE");
  c->add_option("--boot", o.boot, "first-stage boot program (.boot)")->type_name("FILE");
  c->add_option("--info", o.info, "completion marker (.info); \"CODE OK\" and zeros by default")
      ->type_name("FILE");
  c->add_option(
       "--updater", o.updater,
       "updater ELF whose code and data the image carries; by default the one that comes with flashupd")
      ->type_name("FILE");
  c->add_flag("--no-updater", o.no_updater,
              "an image without updater code, which no board starts (for tests)");
  c->add_flag("--allow-invalid", o.allow_invalid, "build images that the updater refuses, for testing");
}

void add_inspect(CLI::App& app) {
  InspectOptions& o = state().inspect;
  CLI::App* c = app.add_subcommand("inspect", "Show what an update image or a 4 MiB flash dump holds");
  c->add_option("file", o.file, "update image or flash dump")->required()->type_name("FILE");
  c->add_option("--flash", o.flash, "the flash the updater's dry run starts from (4 MiB; default erased)")
      ->type_name("FILE");
  // capture_default_str() copies the field's value into the help at this moment, so the default
  // has to be in the field before this call.
  c->add_option("--load-address", o.load_address, "where the board's loader places the image, as for run")
      ->capture_default_str()
      ->type_name("ADDR");
  c->add_flag("--json", o.json, "one JSON object on standard output");
}

// These options fill State::run. Sweep has a RunCommandOptions of its own, so the two commands do
// not share values.
void add_run(CLI::App& app) {
  add_run_options(app.add_subcommand("run", "Run the updater on the simulated board with an update image"),
                  state().run);
}

void add_demo(CLI::App& app) {
  CLI::App* c = app.add_subcommand("demo", "Pack sample payloads and run the update twice on one flash");
  c->add_option("--out", state().demo_out, "directory for payloads, image, flash and logs")
      ->capture_default_str()
      ->type_name("DIR");
}

// Declares two subcommands, sweep and sweep-merge. The board, flash, seed and coverage options go
// into the RunCommandOptions nested in the sweep's options, the rest into SweepCommandOptions
// itself.
void add_sweep(CLI::App& app) {
  SweepCommandOptions& o = state().sweep;
  RunCommandOptions& r = o.run;
  CLI::App* c =
      app.add_subcommand("sweep", "Cut the power at chosen points of an update and see what each cut leaves");
  c->add_option("image", o.inputs, "the update image (with --merge: the shard results)")
      ->required()
      ->type_name("FILE");
  c->add_option("--flash", r.flash, "flash before the update, 4 MiB; missing means erased; never written")
      ->type_name("FILE");
  add_board_options(c, r);
  c->add_option("--seed", r.seed, "campaign seed: the random points and each cut's torn operation")
      ->capture_default_str()
      ->type_name("N");
  c->add_option("--points", o.points, "edges, random:N, random-time:N, every:K, all, or N1,N2,...")
      ->capture_default_str()
      ->type_name("CHOICE");
  c->add_option("--jobs", o.jobs, "points run at once in this process (default: one per core)")
      ->type_name("N");
  c->add_option("--shard", o.shard, "run only the K-th of N interleaved slices of the points")
      ->type_name("K/N");
  c->add_option("--faults", o.faults,
                "matrix: every flash fault kind at the first, a middle and the last place "
                "of each region, in place of the power cuts")
      ->type_name("matrix");
  c->add_option("-o,--out", o.out, "also write the JSON result to this file")->type_name("FILE");
  c->add_option("--coverage", r.coverage,
                "lcov tracefile of the updater's lines that ran in any run of the campaign (arm engine)")
      ->type_name("FILE");
  c->add_flag("--json", o.json, "one JSON object on standard output: every point and the figures");
  c->add_option("--report", o.report, "the campaign as one HTML page: the cuts on the clean run's time line")
      ->type_name("FILE");
  c->add_flag("--merge", o.merge, "combine shard results given in place of the image");

  // sweep-merge keeps its files and outputs in State directly, apart from the fields that sweep
  // --merge fills.
  State& s = state();
  CLI::App* m = app.add_subcommand("sweep-merge", "Combine the shard results of a sweep into its figures");
  m->add_option("files", s.merge_files, "shard results written by sweep --json or --out")
      ->required()
      ->type_name("FILE");
  m->add_option("-o,--out", s.merge_out, "also write the merged JSON result to this file")->type_name("FILE");
  m->add_flag("--json", s.merge_json, "one JSON object on standard output");
  m->add_option("--report", s.merge_report,
                "the campaign as one HTML page, as sweep --report draws it; the clean run is made again "
                "from the image, flash and options the shards name")
      ->type_name("FILE");
}

// Not listed in the help: the build makes the bash completion and the manual page with it.
void add_generate(CLI::App& app) {
  CLI::App* c = app.add_subcommand("generate", "Write a document made from the command-line definition");
  c->group("");
  // Another word is refused while parsing, so run_selected need only tell man from the rest.
  c->add_option("what", state().generate, "bash-completion or man")
      ->required()
      ->check(CLI::IsMember({"bash-completion", "man"}));
}

}  // namespace

// Call it once for an app: CLI11 refuses a second subcommand of the same name. add_sweep brings
// sweep-merge with it.
void add_commands(CLI::App& app) {
  add_pack(app);
  add_inspect(app);
  add_run(app);
  add_demo(app);
  add_sweep(app);
  add_generate(app);
}

int run_selected(CLI::App& app) {
  // The commands that write files stop at a safe point on a signal; inspect writes none.
  if (app.got_subcommand("inspect")) release_stop_signals();
  if (app.got_subcommand("pack")) {
    // No status is taken from pack_image: coming back from it counts as success, so a failure has
    // to leave as an exception.
    pack_image(state().pack, std::cout);
    return 0;
  }
  if (app.got_subcommand("inspect")) {
    const InspectOptions& o = state().inspect;
    return inspect_file(o.file, o.flash, o.load_address, o.json, std::cout);
  }
  if (app.got_subcommand("run")) {
    // With a log on standard output, the live view and the summary move to standard error.
    const RunCommandOptions& o = state().run;
    // The && binds before the ?:, so standard error is chosen only when a log goes to standard
    // output and --json is not set. With --json the output stays on standard output either way.
    return run_command(o, writes_to_stdout(o) && !o.json ? std::cerr : std::cout);
  }
  if (app.got_subcommand("demo")) return demo_command(state().demo_out, std::cout);
  if (app.got_subcommand("sweep")) return sweep_command(state().sweep, std::cout, std::cerr);
  if (app.got_subcommand("sweep-merge"))
    return sweep_merge_command(state().merge_files, state().merge_json, state().merge_out,
                               state().merge_report, std::cout);
  if (app.got_subcommand("generate")) {
    // Both documents are made from the app itself, so they need the app with its subcommands
    // already declared.
    std::cout << (state().generate == "man" ? man_page(app, version_number()) : bash_completion(app));
    return 0;
  }
  // Reached when none of the names above was parsed.
  return kExitUsage;
}

}  // namespace flashupd
