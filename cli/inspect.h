// flashupd inspect: what an update image or a flash dump holds, as the updater
// and the board would see it.
#pragma once

#include <iosfwd>
#include <string>

#include "base/file_io.h"
#include "base/json_out.h"

namespace flashupd {

// Exit statuses of inspect: nothing is known to be wrong (an image's update would
// complete and writes nothing broken; a dump holds a sound update), or the report
// lists problems; a file that cannot be read is refused with CliError (status 2).
inline constexpr int kInspectSound = 0;
inline constexpr int kInspectProblems = 1;

// Chooses by contents: a file of exactly 4 MiB without ELF magic is a flash dump;
// any other file is an update image, placed as run places it (a file that is no
// ELF file too). flash: the flash file the updater's dry run starts from, or empty
// for an erased one; load_address: where the board's loader places an image.
// Throws CliError for what run refuses.
Json inspect_report(const std::string& path, const Bytes& file, const std::string& flash,
                    const std::string& load_address);
void print_inspect_report(const Json& report, std::ostream& out);
int inspect_status(const Json& report);

int inspect_file(const std::string& path, const std::string& flash, const std::string& load_address,
                 bool json, std::ostream& out);

}  // namespace flashupd
