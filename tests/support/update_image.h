// Update images for tests, written from scratch: an ELF32 file in either byte order
// with the updater's loadable segments and the payload sections in the layout of
// the image as built. Every field can be changed before the file is written, so
// tests can also build damaged or unusual images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_writer.h"

namespace test_support {

struct UpdateImage {
  bool bigEndian = false;
  uint32_t entry = 0x700000;
  // The updater's own code, constants and data, linked at codeAddress: two
  // loadable segments (code and constants; data with its zero-initialised storage).
  uint32_t codeAddress = 0x700000;
  std::vector<uint8_t> text;
  std::vector<uint8_t> rodata;
  std::vector<uint8_t> data;
  uint32_t sbssSize = 0;
  uint32_t bssSize = 0;
  bool withSegments = true;
  std::string comment = "update image for tests";
  // Payload sections in header order, after .text to .comment.
  std::vector<ImageSection> payloads;

  ImageSection* find(const std::string& name);
  void remove(const std::string& name);
  // The ELF file: header, program headers, the updater's sections, the payloads
  // on 0x8000 boundaries with zero bytes between, then the section name table and
  // the section header table, which end the file.
  std::vector<uint8_t> build(std::vector<SectionLayout>* layout = nullptr) const;
};

// A payload behind a 64-byte legacy image header (magic 0x27051956, big-endian
// fields, header and data CRC-32) whose bytes come from seed.
std::vector<uint8_t> legacy_image(const std::string& name, uint32_t payloadSize, uint32_t seed,
                                  uint8_t type = 2);
// Bytes from seed: every value occurs, 0x00 and 0xFF included.
std::vector<uint8_t> pattern_bytes(uint32_t size, uint32_t seed = 0);
// The completion marker: "CODE OK" and zero bytes, 16 in all.
std::vector<uint8_t> info_marker();

// Section sizes of the road of one run (the section sizes include the legacy headers).
struct RoadSizes {
  uint32_t bootLoader = 0xE630;  // .uboot
  uint32_t kernel = 0xE83A8;     // .linux
  uint32_t rootFs = 0x155040;    // .rom
  uint32_t fpga = 0xDFC0;
  uint32_t bootPayload = 0x9194;
};

// The image as built: .text, .rodata, .data, .sbss, .bss, .comment, .info, .rom,
// .linux, .fpga, .uboot, .boot, .shstrtab.
UpdateImage road_image(uint32_t seed = 1, RoadSizes sizes = {});

}  // namespace test_support
