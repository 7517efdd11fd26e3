// An updater build as pack carries it into an update image: its program, read
// as the board's loader reads it, and the sections that hold its code and data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/file_io.h"
#include "sim/elf_program.h"

namespace flashupd {

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t addralign = 0;
  uint32_t entsize = 0;
  Bytes data;  // empty for sections without file contents
};

// The code and data of an updater build, to be carried into an update image.
struct UpdaterCode {
  sim::ElfProgram program;
  std::vector<ElfSection> sections;  // allocated sections in their order, then .comment
  uint32_t end_offset = 0;           // first file offset past the last byte taken
};

// Throws CliError naming the file when it is not a 32-bit little-endian ARM
// executable with the updater's code, or when the loader could not place it.
UpdaterCode read_updater_code(const std::string& path);

std::string segment_flags_text(uint32_t flags);

}  // namespace flashupd
