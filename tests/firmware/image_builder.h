// Builds small update images (32-bit ELF files with named sections) for the
// firmware tests and places them in the scripted board's RAM.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_bus.h"

namespace test {

struct ImageSection {
  std::string name = {};
  uint32_t address = 0;
  std::vector<uint8_t> bytes = {};
  // The header's size field; by default the length of bytes.
  int64_t size = -1;
  // Header with name offset 0: no name at all.
  bool unnamed = false;
  // File bytes that follow the section's own bytes (its pad bytes in the code stream).
  std::vector<uint8_t> after = {};
};

// Bytes 0, 1, 2, ... (mod 251, so that sector-sized runs do not repeat in step with sectors).
inline std::vector<uint8_t> pattern_bytes(uint32_t size, uint8_t seed = 0) {
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i + seed) % 251);
  return out;
}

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

  // The file: ELF header, the sections' data, the name table, then the section
  // header table (the empty header 0, one per section, the name table last).
  std::vector<uint8_t> build() {
    std::vector<uint8_t> file(52, 0);
    const uint8_t ident[7] = {0x7F, 'E', 'L', 'F', 1, static_cast<uint8_t>(bigEndian ? 2 : 1), 1};
    std::memcpy(file.data(), ident, sizeof ident);

    offsets.clear();
    for (const auto& s : sections) {
      align(file, alignment);
      offsets.push_back(static_cast<uint32_t>(file.size()));
      file.insert(file.end(), s.bytes.begin(), s.bytes.end());
      file.insert(file.end(), s.after.begin(), s.after.end());
    }

    std::vector<uint8_t> names(1, 0);
    std::vector<uint32_t> nameOffsets;
    for (const auto& s : sections) {
      nameOffsets.push_back(s.unnamed ? 0 : static_cast<uint32_t>(names.size()));
      if (!s.unnamed) {
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
      }
    }
    const uint32_t shstrtabName = static_cast<uint32_t>(names.size());
    const char shstrtab[] = ".shstrtab";
    names.insert(names.end(), shstrtab, shstrtab + sizeof shstrtab);
    namesOffset = static_cast<uint32_t>(file.size());
    namesSize = static_cast<uint32_t>(names.size());
    file.insert(file.end(), names.begin(), names.end());

    align(file, 4);
    const uint32_t table = static_cast<uint32_t>(file.size());
    const uint32_t count = static_cast<uint32_t>(sections.size()) + 2;
    file.resize(file.size() + 40 * count, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
      const auto& s = sections[i];
      uint32_t h = table + 40 * static_cast<uint32_t>(i + 1);
      put32(file, h + 0, nameOffsets[i]);
      put32(file, h + 4, 1);  // type: program data
      put32(file, h + 12, s.address);
      put32(file, h + 16, offsets[i]);
      put32(file, h + 20,
            s.size >= 0 ? static_cast<uint32_t>(s.size) : static_cast<uint32_t>(s.bytes.size()));
    }
    uint32_t h = table + 40 * (count - 1);
    put32(file, h + 0, shstrtabName);
    put32(file, h + 4, 3);  // type: string table
    put32(file, h + 16, namesOffset);
    put32(file, h + 20, static_cast<uint32_t>(names.size()));

    put32(file, 32, table);
    put16(file, 46, 40);
    put16(file, 48, count);
    put16(file, 50, count - 1);
    return file;
  }

  // Builds the file into the bus's RAM at board address at; returns at.
  uint32_t place(ScriptedBus& bus, uint32_t at) {
    std::vector<uint8_t> file = build();
    std::memcpy(bus.ram.data() + (at - bus.ramBase), file.data(), file.size());
    return at;
  }

  void put32(std::vector<uint8_t>& f, uint32_t at, uint32_t v) const {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
  }
  void put16(std::vector<uint8_t>& f, uint32_t at, uint32_t v) const {
    for (int i = 0; i < 2; ++i) f[at + i] = static_cast<uint8_t>(v >> (bigEndian ? 8 - 8 * i : 8 * i));
  }

 private:
  static void align(std::vector<uint8_t>& f, uint32_t to) {
    while (f.size() % to != 0) f.push_back(0);
  }
};

}  // namespace test
