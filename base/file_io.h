// Reading input files whole, safely: only regular files are read, a size that
// stat gives above the limit is refused before a byte is read, and the read goes
// to the end of the file (the kernel's files have no size in advance). Outputs
// are written through an OutputSet (cli/output_set.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace flashupd {

using Bytes = std::vector<uint8_t>;

// The size of a regular file; throws CliError naming the file when it cannot be
// looked at or is a directory, a device, a FIFO or a socket.
uint64_t input_size(const std::string& path);
// The whole file up to its end, refused when it holds more than max_size bytes
// (without reading when stat says so already); limit says what the limit is
// ("the 4 MiB flash").
Bytes read_input(const std::string& path, uint64_t max_size, const std::string& limit);
// The first count bytes of the file (all of a shorter one), for a look at what it
// says it holds before the whole is read.
Bytes read_input_head(const std::string& path, uint64_t count);

bool file_exists(const std::string& path);
std::string base_name(const std::string& path);
// "a directory", "a character device", ... for what stat says a file is.
std::string file_kind(mode_t mode);

}  // namespace flashupd
