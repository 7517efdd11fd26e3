// Whole-file reads and writes. Outputs are written to a temporary file beside
// the target and renamed over it, so a reader never sees half a file and a
// failed command leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashupd {

using Bytes = std::vector<uint8_t>;

// Throws CliError naming the file when it cannot be read.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
std::string base_name(const std::string& path);

// Temporary name in the target's directory, so that the rename stays on one file system.
std::string temporary_path_for(const std::string& path);
// Writes bytes to a temporary file and renames it to path; throws CliError on failure.
void write_file_atomic(const std::string& path, const Bytes& bytes);
void write_file_atomic(const std::string& path, const std::string& text);
// Renames a finished temporary file over path, or removes it and throws.
void commit_temporary(const std::string& temporary, const std::string& path);

}  // namespace flashupd
