// The report on an update image: its ELF facts, its sections and payloads, and
// what the updater would do with it.
#pragma once

#include <iosfwd>
#include <string>

#include "base/file_io.h"
#include "base/json_out.h"

namespace flashupd {

// flash: the flash file the updater's dry run starts from, or empty for an erased
// one; load_address: where the board's loader places the image, as run takes it.
// Its "problems" list everything known to be wrong: the update would not complete,
// a board would not start the image, or a payload it writes is broken. Throws
// CliError for what run refuses as bad input (a placement over the updater, a
// flash file of the wrong size); what the loader refuses is the outcome "refused".
Json image_report(const std::string& path, const Bytes& file, const std::string& flash,
                  const std::string& load_address);
void print_image_report(const Json& report, std::ostream& out);

}  // namespace flashupd
