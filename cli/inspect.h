// flashupd inspect: what an update image or a flash dump holds, as the updater
// and the board would see it.
#pragma once

#include <iosfwd>
#include <string>

namespace flashupd {

// Exit statuses of inspect: an image's update would complete (and a flash dump
// was read), or the updater would stop the image; a file that cannot be read is
// refused with CliError (status 2).
inline constexpr int kInspectCompletes = 0;
inline constexpr int kInspectStops = 1;

// Chooses by contents: an ELF file is an update image, exactly 4 MiB is a flash
// dump; anything else is refused with CliError. flash: the flash file the
// updater's dry run starts from, or empty for an erased one.
int inspect_file(const std::string& path, const std::string& flash, bool json, std::ostream& out);

}  // namespace flashupd
