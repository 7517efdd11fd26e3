// The run options of the command line read into a typed run request, and the
// request's refusals in the words of the command line.
#pragma once

#include "cli/run_command.h"
#include "runs/run_refusal.h"
#include "runs/run_request.h"

namespace flashupd {

// The numbers read with their option names, the faults and the flash timing
// read, the files to be read as the command line reads them (cli/file_io.h).
// Throws CliError (status 2) naming the option it refuses.
RunRequest run_request(const RunCommandOptions& options);

// The refusal as the command line says it (status 2): the option or the file it is
// about, then why.
std::string refusal_text(const RunRefusal& refusal);

}  // namespace flashupd
