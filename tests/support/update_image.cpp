/*
 * Makes update images for tests: seeded filler bytes, payloads behind a 64-byte checksummed
 * header, and the ELF file that carries them. road_image fills an UpdateImage with small updater
 * sections and six payloads; a caller may change these through find and remove before build lays
 * everything out and hands it to write_elf. The content depends only on the arguments and fields,
 * so equal input gives equal bytes.
 */
#include "update_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace test_support {

namespace {

// Payload headers are big-endian whatever byte order the ELF file around them has.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The inner call yields zlib's starting value; with n of 0 the result is 0.
uint32_t crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

constexpr uint32_t kShfWrite = 0x1, kShfAlloc = 0x2, kShfExec = 0x4, kShfMerge = 0x10, kShfStrings = 0x20;
// The updater's sections lie in the file from here on, as in memory from codeAddress.
constexpr uint32_t kLoadedFileOffset = 0x8000;

}  // namespace

// A xorshift generator that emits the top byte of each state. The same seed with a smaller size
// gives a prefix of the longer result, and different seeds start from different states because the
// multiplier is odd.
std::vector<uint8_t> pattern_bytes(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> b(size);
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (uint32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// The result is 64 bytes longer than payloadSize. Header fields not set here stay zero.
std::vector<uint8_t> legacy_image(const std::string& name, uint32_t payloadSize, uint32_t seed,
                                  uint8_t type) {
  std::vector<uint8_t> image(64 + payloadSize, 0);
  std::vector<uint8_t> payload = pattern_bytes(payloadSize, seed);
  std::copy(payload.begin(), payload.end(), image.begin() + 64);
  uint8_t* h = image.data();
  put_be32(h + 0, 0x27051956);
  put_be32(h + 8, 0x5F5E1000 + seed);  // time stamp
  put_be32(h + 12, payloadSize);
  put_be32(h + 24, crc(payload.data(), payload.size()));
  h[28] = 5;  // operating system
  h[29] = 2;  // CPU architecture
  h[30] = type;
  h[31] = 0;  // not compressed
  // The name field has 32 bytes; copying at most 31 keeps a terminating zero.
  std::memcpy(h + 32, name.data(), std::min<size_t>(name.size(), 31));
  // Must come last: the checksum covers the whole header with its own field still zero, so a later
  // change to any field would make it wrong.
  put_be32(h + 4, crc(h, 64));
  return image;
}

std::vector<uint8_t> info_marker() {
  std::vector<uint8_t> b(16, 0);
  std::memcpy(b.data(), "CODE OK", 7);
  return b;
}

// Returns the first match, or null. The pointer goes into payloads, so adding or removing entries
// can invalidate it.
ImageSection* UpdateImage::find(const std::string& name) {
  for (ImageSection& s : payloads) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Drops every payload of that name; with no match the list stays as it is.
void UpdateImage::remove(const std::string& name) {
  payloads.erase(
      std::remove_if(payloads.begin(), payloads.end(), [&](const ImageSection& s) { return s.name == name; }),
      payloads.end());
}

std::vector<uint8_t> UpdateImage::build(std::vector<SectionLayout>* layout) const {
  // The updater's sections, laid out in memory from codeAddress and in the file
  // from 0x8000 on, so that file offset and address agree modulo the segment
  // alignment.
  ElfFile file;
  file.bigEndian = bigEndian;
  file.entry = entry;
  std::vector<ImageSection>& sections = file.sections;
  uint32_t address = codeAddress;
  // Appends one section at the next multiple of 4 and moves address past it. The size is passed
  // apart from the bytes because NOBITS sections take memory but hold no file contents.
  auto loaded = [&](const char* name, uint32_t type, uint32_t flags, const std::vector<uint8_t>& bytes,
                    uint32_t size) {
    ImageSection s;
    s.name = name;
    s.type = type;
    s.flags = flags;
    address = (address + 3) & ~3u;
    s.address = address;
    if (type != kShtNobits) s.bytes = bytes;
    s.sizeField = size;
    // Keeps the distance to codeAddress the same in file and memory: with 0x400 bytes of .text,
    // .rodata sits at codeAddress + 0x400 and file offset 0x8400.
    s.fileOffset = kLoadedFileOffset + (address - codeAddress);
    s.addressAlign = 4;
    address += size;
    sections.push_back(s);
  };
  // The order of these five calls matters: the segment callback below picks its sections by index.
  loaded(".text", kShtProgbits, kShfAlloc | kShfExec, text, static_cast<uint32_t>(text.size()));
  loaded(".rodata", kShtProgbits, kShfAlloc, rodata, static_cast<uint32_t>(rodata.size()));
  loaded(".data", kShtProgbits, kShfAlloc | kShfWrite, data, static_cast<uint32_t>(data.size()));
  loaded(".sbss", kShtNobits, kShfAlloc | kShfWrite, {}, sbssSize);
  loaded(".bss", kShtNobits, kShfAlloc | kShfWrite, {}, bssSize);
  ImageSection commentSection;
  commentSection.name = ".comment";
  commentSection.flags = kShfMerge | kShfStrings;
  commentSection.bytes.assign(comment.begin(), comment.end());
  commentSection.bytes.push_back(0);
  commentSection.entrySize = 1;
  sections.push_back(commentSection);
  for (const ImageSection& p : payloads) sections.push_back(p);

  if (withSegments) {
    file.segmentCount = 2;
    // Capturing this is enough, as write_elf calls the function before build returns.
    file.segments = [this](const std::vector<SectionLayout>& placed) {
      // Code and constants; then the data with its zero-initialised storage.
      const SectionLayout &code = placed[0], &constants = placed[1], &data = placed[2], &bss = placed[4];
      // With the sizes from road_image this is 0x400 + 0x80 = 0x480.
      uint32_t codeSize = constants.address + constants.size - codeAddress;
      // Runs from .data to the end of .bss, here 0x20 + 0x10 + 0x200 = 0x230, of which only the
      // 0x20 bytes of .data are in the file.
      uint32_t dataMemory = bss.address + bss.size - data.address;
      return std::vector<ElfSegment>{{code.offset, codeAddress, codeSize, codeSize, 5},       // read, execute
                                     {data.offset, data.address, data.size, dataMemory, 6}};  // read, write
    };
  }
  return write_elf(file, layout);
}

UpdateImage road_image(uint32_t seed, RoadSizes sizes) {
  UpdateImage image;
  // Each part gets its own offset from seed, so no two share a filler sequence.
  image.text = pattern_bytes(0x400, seed + 100);
  image.rodata = pattern_bytes(0x80, seed + 101);
  image.data = pattern_bytes(0x20, seed + 102);
  image.sbssSize = 0x10;
  image.bssSize = 0x200;
  auto payload = [](const char* name, std::vector<uint8_t> bytes) {
    ImageSection s;
    s.name = name;
    s.bytes = std::move(bytes);
    s.fileAlign = 0x8000;
    return s;
  };
  image.payloads.push_back(payload(".info", info_marker()));
  // The sizes for .rom, .linux, .fpga and .uboot include the 64-byte header, so they must be at
  // least 64 or the subtraction wraps.
  image.payloads.push_back(payload(".rom", legacy_image("root file system", sizes.rootFs - 64, seed + 1)));
  image.payloads.push_back(payload(".linux", legacy_image("kernel", sizes.kernel - 64, seed + 2)));
  image.payloads.push_back(payload(".fpga", legacy_image("fpga configuration", sizes.fpga - 64, seed + 3)));
  image.payloads.push_back(payload(".uboot", legacy_image("boot loader", sizes.bootLoader - 64, seed + 4)));
  // Here the size counts the payload alone, so the section comes out 64 bytes longer.
  image.payloads.push_back(payload(".boot", legacy_image("first stage", sizes.bootPayload, seed + 5)));
  return image;
}

}  // namespace test_support
