// An updater build as pack carries it into an update image: its program, read
// as the board's loader reads it, and the sections that hold its code and data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_io.h"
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

// The largest alignment an updater's section or segment may ask for: the
// largest page an ARM linker aligns a segment to.
inline constexpr uint32_t kLargestAlignment = 0x10000;

// The code and data of an updater build, to be carried into an update image.
struct UpdaterCode {
  sim::ElfProgram program;
  std::vector<ElfSection> sections;  // allocated sections in their order, then .comment
};

// Throws CliError naming the file when it is not a 32-bit little-endian ARM
// executable with the updater's code, when the loader could not place it, or
// when its sections are damaged: one lies outside the file, they overlap, or
// an alignment is not a power of two up to kLargestAlignment.
UpdaterCode read_updater_code(const std::string& path);

std::string segment_flags_text(uint32_t flags);

}  // namespace flashupd
