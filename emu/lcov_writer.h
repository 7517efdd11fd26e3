// Line coverage of the updater in lcov's tracefile format: the translated blocks
// that ran, mapped to source lines with the ELF's DWARF line table, and each
// function's entry count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/block_coverage.h"

namespace emu {

// The tracefile text for the updater ELF `elf`; false, with the reason, when the
// file has no line table.
bool write_lcov(const BlockCoverage& coverage, const std::vector<uint8_t>& elf, const std::string& testName,
                std::string* tracefile, std::string* error);

}  // namespace emu
