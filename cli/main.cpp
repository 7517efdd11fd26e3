// flashupd: pack, inspect and run update images of the flash updater.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <stdexcept>

#include "base/cli_error.h"
#include "base/json_out.h"
#include "cli/commands.h"
#include "cli/run_request_reading.h"
#include "cli/stop_signals.h"
#include "cli/version.h"

namespace {

// Before any work, the libraries' constructors and ours included, so that a stop
// signal never finds the program with the default action still in place; inspect
// gives the signals back. The dynamic loader's work alone comes first.
void catch_stop_signals(int, char**, char**) { flashupd::install_stop_signals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kCatchStopSignals)(int, char**,
                                                                              char**) = catch_stop_signals;

}  // namespace

// Messages name files and carry bytes of the inputs: they reach the terminal
// escaped, so that no control byte in them acts on it.
int main(int argc, char** argv) {
  CLI::App app{"flashupd: pack, inspect and run update images of the board's flash updater", "flashupd"};
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", [] { return flashupd::version_text(); },
      "print the version and the updater build that pack uses");
  flashupd::add_commands(app);
  try {
    app.parse(argc, argv);
    return flashupd::run_selected(app);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "flashupd: " << flashupd::escaped_text(e.what()) << "\n";
    std::cerr << "run 'flashupd --help' for the subcommands\n";
    return flashupd::kExitUsage;
  } catch (const flashupd::RunRefusal& e) {
    std::cerr << "flashupd: " << flashupd::escaped_text(flashupd::refusal_text(e)) << "\n";
    return flashupd::kExitUsage;
  } catch (const flashupd::CliError& e) {
    std::cerr << "flashupd: " << flashupd::escaped_text(e.what()) << "\n";
    return e.status();
  } catch (const std::bad_alloc&) {
    std::cerr << "flashupd: out of memory\n";
    return flashupd::kExitUsage;
  } catch (const std::runtime_error& e) {
    std::cerr << "flashupd: " << flashupd::escaped_text(e.what()) << "\n";
    return flashupd::kExitUsage;
  }
}
