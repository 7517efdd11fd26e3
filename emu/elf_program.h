// What the board's loader takes from an ELF file: the loadable segments, the entry,
// and, when the file still has its symbol table, where the updater's endless wait is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct LoadSegment {
  uint32_t address = 0;
  uint32_t memorySize = 0;
  bool executable = false;
  std::vector<uint8_t> bytes;  // file contents; the rest up to memorySize is cleared
};

struct ElfProgram {
  uint32_t entry = 0;
  uint16_t machine = 0;
  std::vector<LoadSegment> segments;
  std::optional<uint32_t> waitForever;  // address of board::wait_forever, if the symbols are there
};

// Reads the program headers of an ELF file of either byte order; nullopt when the
// file is no ELF file or its program headers cannot be read.
std::optional<ElfProgram> read_elf_program(const std::vector<uint8_t>& file, std::string* error = nullptr);

// True when the file's loadable segments hold ARM code at the updater's link address.
bool holds_arm_code(const std::vector<uint8_t>& file);

}  // namespace emu
