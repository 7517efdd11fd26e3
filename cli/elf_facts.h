// What the ELF library makes of a file: the header facts and the loadable
// segments that the board's loader copies, and the sections of an updater build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/file_io.h"

namespace flashupd {

struct Segment {
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t vaddr = 0;
  uint32_t paddr = 0;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
  uint32_t flags = 0;
  uint32_t align = 0;
};

struct ElfFacts {
  bool readable = false;
  std::string error;  // why the library refused the file
  int elf_class = 0;  // 32 or 64
  bool little_endian = true;
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t entry = 0;
  std::vector<Segment> segments;  // loadable ones only
};

ElfFacts read_elf_facts(const Bytes& file);

// True when a loadable segment of ARM code starts at the updater's link address.
bool holds_arm_code(const ElfFacts& facts);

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
  ElfFacts facts;
  uint32_t flags = 0;
  std::vector<ElfSection> sections;  // allocated sections in their order, then .comment
  uint32_t end_offset = 0;           // first file offset past the last byte taken
};

// Throws CliError naming the file when it is not a 32-bit little-endian ARM executable.
UpdaterCode read_updater_code(const std::string& path);

std::string segment_flags_text(uint32_t flags);

}  // namespace flashupd
