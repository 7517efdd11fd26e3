// The run command's options on the command line: declared once, for run itself
// and for reading back the run options that a sweep's result keeps.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/run_command.h"

namespace flashupd {

// Every option of run, and its image, on c, filling o.
void add_run_options(CLI::App* c, RunCommandOptions& o);
// --engine and --cpu alone (sweep takes them with help texts of its own).
void add_engine_options(CLI::App* c, RunCommandOptions& o, const std::string& engineHelp,
                        const std::string& cpuHelp);
// --cpu-clock (sweep takes it as run does; prepare_run reads and checks it).
void add_cpu_clock_option(CLI::App* c, RunCommandOptions& o, const std::string& help);

// The options of run given as words, the image first, read as run reads them.
// Throws CliError (status 2), naming what, for words run would refuse.
RunCommandOptions read_run_options(const std::vector<std::string>& words, const std::string& what);

}  // namespace flashupd
