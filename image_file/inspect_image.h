// The report on an update image: its ELF facts, its sections and payloads, and
// what the updater would do with it.
#pragma once

#include <functional>
#include <string>

#include "base/file_io.h"
#include "base/json_out.h"

namespace flashupd {

// The updater's dry run of the image, given the image's ELF facts: its verdict,
// and in *problem why the update would not complete, when it would not.
using DryRun = std::function<Json(const Json& elf, std::string* problem)>;

// Its "problems" list everything known to be wrong: the update would not complete
// (as dry_run tells), a board would not start the image, or a payload it writes is
// broken. What dry_run throws goes through.
Json image_report(const std::string& path, const Bytes& file, const DryRun& dry_run);

}  // namespace flashupd
