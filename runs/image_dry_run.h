// The verdict of inspect on an update image: the updater runs it on the host
// engine, exactly as `run --engine host` would, and says how the update ends.
#pragma once

#include <string>

#include "base/json_out.h"
#include "runs/run_request.h"

namespace flashupd {

// The dry run of request, on the host engine whatever engine it names, and its
// verdict. flash: the flash file the dry run starts from as the verdict names it,
// or empty for an erased one; elf: the image's ELF facts as the report has them.
// *problem: why the update would not complete, when its outcome says so. Throws
// RunRefusal for what the run refuses; what the file reader throws passes through.
Json dry_run_verdict(RunRequest request, const std::string& flash, const Json& elf, std::string* problem);

// The verdict on an image the board's loader refuses: nothing runs.
Json refused_verdict(const std::string& flash, const std::string& refusal);

}  // namespace flashupd
