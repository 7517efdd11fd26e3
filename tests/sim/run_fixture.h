// What the board's end-to-end tests share: built update images with their layout,
// the flash contents an update must leave, and the console text as it goes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/host_engine.h"
#include "sim/text_format.h"
#include "update_image.h"

namespace simtest {

struct BuiltImage {
  std::vector<uint8_t> bytes;
  std::vector<test_support::SectionLayout> layout;

  const test_support::SectionLayout* find(const std::string& name) const;
  // The section's bytes as the header gives them, and the bytes that follow it.
  std::vector<uint8_t> bytes_of(const std::string& name, uint32_t extra = 0) const;
};

BuiltImage build(const test_support::UpdateImage& image);

inline constexpr uint32_t kFlashSize = 0x400000;
inline constexpr uint32_t kCodeStart = 0x20000;

// The code stream from flash offset 0x20000, zero-filled to the end of its last sector.
std::vector<uint8_t> expected_code_region(const BuiltImage& image);
// The FPGA sector: the whole section, then 0xFF bytes.
std::vector<uint8_t> expected_fpga_sector(const BuiltImage& image);
// The boot region: the payload behind the 64-byte header, then zero bytes to 0xE000.
std::vector<uint8_t> expected_boot_block(const BuiltImage& image);
// The whole flash after an update of an erased flash.
std::vector<uint8_t> expected_flash_after_update(const BuiltImage& image);

// Console text as the port sends it: a carriage return before every line feed.
std::string on_wire(const std::string& text);
using sim::text_format;
// The section table that load_section_table prints for an image loaded at base.
std::string section_table(const BuiltImage& image, uint32_t base);

sim::RunOptions options_for(const BuiltImage& image, uint32_t handover = 1);

// Bytes [first, last) of the flash.
inline std::vector<uint8_t> region(const std::vector<uint8_t>& flash, uint32_t first, uint32_t last) {
  return std::vector<uint8_t>(flash.begin() + first, flash.begin() + last);
}

// Small images whose update takes few sectors: the sections of the code stream's
// worked example (".uboot" 0xF000, ".linux" 0x12345, ".rom" 0x30000, ".info" 0x10).
test_support::UpdateImage small_image(uint32_t seed = 7);

}  // namespace simtest
