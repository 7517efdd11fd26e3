// The board options on the command line: run and sweep declare every row of the
// board option table (runs/board_option_table.h) with its help and type.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/run_command.h"
#include "runs/board_option_table.h"

namespace flashupd {

// Every board option on c, filling o.
void add_board_options(CLI::App* c, RunCommandOptions& o);

}  // namespace flashupd
