#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "cli/cli_error.h"
#include "cli/inspect.h"
#include "cli/pack.h"

namespace flashupd {

namespace {

struct InspectOptions {
  std::string file;
  bool json = false;
};

struct State {
  PackOptions pack;
  InspectOptions inspect;
};

State& state() {
  static State s;
  return s;
}

void add_pack(CLI::App& app) {
  PackOptions& o = state().pack;
  CLI::App* c = app.add_subcommand("pack", "Write an update image from its payloads");
  c->add_option("-o,--out", o.out, "the update image to write")->required();
  c->add_option("--uboot", o.uboot, "boot loader payload (.uboot)")->required();
  c->add_option("--linux", o.linux_kernel, "kernel payload (.linux)")->required();
  c->add_option("--rom", o.rom, "root file system payload (.rom)")->required();
  c->add_option("--fpga", o.fpga, "FPGA configuration payload (.fpga)")->required();
  c->add_option("--boot", o.boot, "first-stage boot program (.boot)");
  c->add_option("--info", o.info, "completion marker (.info); \"CODE OK\" and zeros by default");
  c->add_option("--updater", o.updater, "updater ELF whose code and data the image carries");
  c->add_flag("--allow-invalid", o.allow_invalid, "build images that the updater refuses, for testing");
}

void add_inspect(CLI::App& app) {
  InspectOptions& o = state().inspect;
  CLI::App* c = app.add_subcommand("inspect", "Show what an update image or a 4 MiB flash dump holds");
  c->add_option("file", o.file, "update image or flash dump")->required();
  c->add_flag("--json", o.json, "one JSON object on standard output");
}

}  // namespace

void add_commands(CLI::App& app) {
  add_pack(app);
  add_inspect(app);
}

int run_selected(CLI::App& app) {
  if (app.got_subcommand("pack")) {
    pack_image(state().pack, std::cout);
    return 0;
  }
  if (app.got_subcommand("inspect")) {
    inspect_file(state().inspect.file, state().inspect.json, std::cout);
    return 0;
  }
  return kExitUsage;
}

}  // namespace flashupd
