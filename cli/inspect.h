// flashupd inspect: what an update image or a flash dump holds, as the updater
// and the board would see it.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/file_io.h"
#include "cli/json_out.h"

namespace flashupd {

Json image_report(const std::string& path, const Bytes& file);
Json flash_report(const std::string& path, const Bytes& file);
void print_image_report(const Json& report, std::ostream& out);
void print_flash_report(const Json& report, std::ostream& out);

// Chooses by contents: an ELF file is an update image, exactly 4 MiB is a flash
// dump; anything else is refused with CliError.
void inspect_file(const std::string& path, bool json, std::ostream& out);

}  // namespace flashupd
