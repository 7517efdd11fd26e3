#include "sim/loader.h"

#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

bool fits(uint64_t address, uint64_t size, size_t ramSize) {
  return address <= ramSize && size <= ramSize - address;
}

// Copies the PT_LOAD segments; a malformed header is the updater's business, so
// it only ends the copying.
uint32_t copy_segments(const std::vector<uint8_t>& image, uint8_t* ram, size_t ramSize) {
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return 0;
  elf_version(EV_CURRENT);
  Elf* elf = elf_memory(const_cast<char*>(reinterpret_cast<const char*>(image.data())), image.size());
  if (!elf) return 0;
  uint32_t entry = 0;
  GElf_Ehdr header;
  if (gelf_getehdr(elf, &header)) {
    entry = static_cast<uint32_t>(header.e_entry);
    size_t count = 0;
    if (elf_getphdrnum(elf, &count) == 0) {
      for (size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf, static_cast<int>(i), &segment) || segment.p_type != PT_LOAD) continue;
        if (!fits(segment.p_vaddr, segment.p_memsz, ramSize) || segment.p_filesz > segment.p_memsz ||
            segment.p_offset > image.size() || segment.p_filesz > image.size() - segment.p_offset) {
          elf_end(elf);
          throw std::invalid_argument("loadable segment " + std::to_string(i) +
                                      " does not fit in the board RAM");
        }
        std::memcpy(ram + segment.p_vaddr, image.data() + segment.p_offset, segment.p_filesz);
        std::memset(ram + segment.p_vaddr + segment.p_filesz, 0, segment.p_memsz - segment.p_filesz);
      }
    }
  }
  elf_end(elf);
  return entry;
}

}  // namespace

uint32_t place_image(const std::vector<uint8_t>& image, uint32_t loadAddress, uint8_t* ram, size_t ramSize) {
  if (!fits(loadAddress, image.size(), ramSize)) {
    throw std::invalid_argument("the update image does not fit in the board RAM at its load address");
  }
  uint32_t entry = copy_segments(image, ram, ramSize);
  // The file itself last: it stays whole even where a segment's link address lies inside it.
  std::memcpy(ram + loadAddress, image.data(), image.size());
  return entry;
}

}  // namespace sim
