// flashupd inspect: what an update image or a flash dump holds, as the updater
// and the board would see it.
#pragma once

#include <iosfwd>
#include <string>

namespace flashupd {

// Chooses by contents: an ELF file is an update image, exactly 4 MiB is a flash
// dump; anything else is refused with CliError.
void inspect_file(const std::string& path, bool json, std::ostream& out);

}  // namespace flashupd
