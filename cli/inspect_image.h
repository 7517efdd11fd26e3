// The report on an update image: its ELF facts, its sections and payloads, and
// what the updater would do with it.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/file_io.h"
#include "cli/json_out.h"

namespace flashupd {

// flash: the flash file the updater's dry run starts from, or empty for an erased one.
Json image_report(const std::string& path, const Bytes& file, const std::string& flash);
void print_image_report(const Json& report, std::ostream& out);

}  // namespace flashupd
