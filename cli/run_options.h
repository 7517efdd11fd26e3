// The run command's options on the command line: the board options of the one
// table (cli/board_options.h) and run's own.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/run_command.h"

namespace flashupd {

// Every option of run, and its image, on c, filling o.
void add_run_options(CLI::App* c, RunCommandOptions& o);

}  // namespace flashupd
