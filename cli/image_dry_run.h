// The verdict of inspect on an update image: the updater runs it on the host
// engine, exactly as `run --engine host` would, and says how the update ends.
#pragma once

#include <string>

#include "base/file_io.h"
#include "base/json_out.h"

namespace flashupd {

// flash: the flash file the dry run starts from, or empty for an erased one;
// load_address: where the board's loader places the image, as run takes it; elf:
// the image's ELF facts as the report has them. *problem: why the update would not
// complete, when its outcome says so. Throws CliError for what run refuses as bad
// input; what the loader refuses is the outcome "refused".
Json dry_run_verdict(const std::string& path, const Bytes& file, const std::string& flash,
                     const std::string& load_address, const Json& elf, std::string* problem);

}  // namespace flashupd
