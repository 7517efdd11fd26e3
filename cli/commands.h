// The subcommands and their options.
#pragma once

#include <CLI/CLI.hpp>

namespace flashupd {

void add_commands(CLI::App& app);
// Runs the subcommand that was parsed; returns the exit status.
int run_selected(CLI::App& app);

}  // namespace flashupd
