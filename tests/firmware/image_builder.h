// Small update images (32-bit ELF files with named sections only) for the firmware
// tests, written by the tests' one ELF writer and placed in the scripted board's RAM.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "scripted_bus.h"
#include "update_image.h"

namespace test {

using test_support::ImageSection;
using test_support::pattern_bytes;

// A small image of named sections only, each on its own alignment, as the
// section table and the code stream see it.
class ImageBuilder {
 public:
  bool bigEndian = false;
  // Section data starts at file offsets that are multiples of this.
  uint32_t alignment = 0x100;
  std::vector<ImageSection> sections;

  ImageBuilder& add(ImageSection section) {
    sections.push_back(std::move(section));
    return *this;
  }

  // Filled by build(): the file offsets of each section's data and of the name table.
  std::vector<uint32_t> offsets;
  uint32_t namesOffset = 0;
  uint32_t namesSize = 0;

  std::vector<uint8_t> build() {
    test_support::ElfFile file;
    file.bigEndian = bigEndian;
    file.sections = sections;
    for (ImageSection& s : file.sections) s.fileAlign = alignment;
    std::vector<test_support::SectionLayout> layout;
    std::vector<uint8_t> bytes = test_support::write_elf(file, &layout);
    offsets.clear();
    for (size_t i = 0; i + 1 < layout.size(); ++i) offsets.push_back(layout[i].offset);
    namesOffset = layout.back().offset;
    namesSize = layout.back().size;
    return bytes;
  }

  // Builds the file into the bus's RAM at board address at; returns at.
  uint32_t place(ScriptedBus& bus, uint32_t at) {
    std::vector<uint8_t> file = build();
    std::memcpy(bus.ram.data() + (at - bus.ramBase), file.data(), file.size());
    return at;
  }
};

}  // namespace test
