#include "update_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace test_support {

namespace {

class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}
  std::vector<uint8_t> bytes;

  void put8(uint8_t v) { bytes.push_back(v); }
  void put16(uint16_t v) {
    if (big_) {
      put8(static_cast<uint8_t>(v >> 8));
      put8(static_cast<uint8_t>(v));
    } else {
      put8(static_cast<uint8_t>(v));
      put8(static_cast<uint8_t>(v >> 8));
    }
  }
  void put32(uint32_t v) {
    if (big_) {
      put16(static_cast<uint16_t>(v >> 16));
      put16(static_cast<uint16_t>(v));
    } else {
      put16(static_cast<uint16_t>(v));
      put16(static_cast<uint16_t>(v >> 16));
    }
  }
  void put(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void pad_to(size_t offset) {
    if (bytes.size() < offset) bytes.resize(offset, 0);
  }
  void align(uint32_t a) {
    if (a > 1) pad_to((bytes.size() + a - 1) / a * a);
  }

 private:
  bool big_;
};

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

constexpr uint32_t kShfWrite = 0x1, kShfAlloc = 0x2, kShfExec = 0x4, kShfMerge = 0x10, kShfStrings = 0x20;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kEhSize = 52, kPhSize = 32, kShSize = 40;

}  // namespace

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
  std::memcpy(h + 32, name.data(), std::min<size_t>(name.size(), 31));
  put_be32(h + 4, crc(h, 64));
  return image;
}

std::vector<uint8_t> info_marker() {
  std::vector<uint8_t> b(16, 0);
  std::memcpy(b.data(), "CODE OK", 7);
  return b;
}

ImageSection* UpdateImage::find(const std::string& name) {
  for (ImageSection& s : payloads) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

void UpdateImage::remove(const std::string& name) {
  payloads.erase(
      std::remove_if(payloads.begin(), payloads.end(), [&](const ImageSection& s) { return s.name == name; }),
      payloads.end());
}

std::vector<uint8_t> UpdateImage::build(std::vector<SectionLayout>* layout) const {
  // The updater's sections, laid out in memory from codeAddress and in the file
  // from 0x8000 on, so that file offset and address agree modulo the segment
  // alignment.
  std::vector<ImageSection> sections;
  uint32_t address = codeAddress;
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
    address += size;
    sections.push_back(s);
  };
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
  sections.push_back(commentSection);
  for (const ImageSection& p : payloads) sections.push_back(p);

  // Section name table: the empty name first, then every name once per section.
  std::vector<uint8_t> names(1, 0);
  std::vector<uint32_t> nameOffsets;
  auto add_name = [&](const std::string& n) {
    uint32_t at = static_cast<uint32_t>(names.size());
    names.insert(names.end(), n.begin(), n.end());
    names.push_back(0);
    return at;
  };
  for (const ImageSection& s : sections) nameOffsets.push_back(s.unnamed ? 0 : add_name(s.name));
  uint32_t shstrtabName = add_name(".shstrtab");

  const uint32_t phnum = withSegments ? 2 : 0;
  const uint32_t shnum = static_cast<uint32_t>(sections.size()) + 2;  // empty header and .shstrtab
  Writer w(bigEndian);
  w.pad_to(kEhSize + phnum * kPhSize);

  std::vector<uint32_t> offsets;
  w.pad_to(0x8000);
  for (size_t i = 0; i < sections.size(); ++i) {
    const ImageSection& s = sections[i];
    if (i < 5) {
      // The loaded sections lie in the file as in memory; NOBITS ones take no room.
      if (s.type != kShtNobits) w.pad_to(0x8000 + (s.address - codeAddress));
    } else {
      w.align(s.fileAlign);
    }
    offsets.push_back(static_cast<uint32_t>(w.bytes.size()));
    w.put(s.bytes);
  }
  uint32_t shstrtabOffset = static_cast<uint32_t>(w.bytes.size());
  w.put(names);
  w.align(4);
  uint32_t shoff = static_cast<uint32_t>(w.bytes.size());

  // Section headers.
  for (uint32_t k = 0; k < kShSize; ++k) w.put8(0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const ImageSection& s = sections[i];
    w.put32(nameOffsets[i]);
    w.put32(s.type);
    w.put32(s.flags);
    w.put32(s.address);
    w.put32(offsets[i]);
    w.put32(s.size());
    w.put32(0);
    w.put32(0);
    w.put32(i < 5 ? 4 : 1);
    w.put32(i == 5 ? 1 : 0);
  }
  w.put32(shstrtabName);
  w.put32(kShtStrtab);
  w.put32(0);
  w.put32(0);
  w.put32(shstrtabOffset);
  w.put32(static_cast<uint32_t>(names.size()));
  w.put32(0);
  w.put32(0);
  w.put32(1);
  w.put32(0);

  // ELF header and program headers, written over the zero bytes at the start.
  Writer h(bigEndian);
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, static_cast<uint8_t>(bigEndian ? 2 : 1), 1, 0};
  for (uint8_t b : ident) h.put8(b);
  h.put16(2);   // executable
  h.put16(40);  // ARM
  h.put32(1);
  h.put32(entry);
  h.put32(phnum ? kEhSize : 0);
  h.put32(shoff);
  h.put32(bigEndian ? 0x05000000 : 0x05000200);
  h.put16(kEhSize);
  h.put16(kPhSize);
  h.put16(static_cast<uint16_t>(phnum));
  h.put16(kShSize);
  h.put16(static_cast<uint16_t>(shnum));
  h.put16(static_cast<uint16_t>(shnum - 1));
  if (withSegments) {
    // Loaded where it runs: the physical address is the virtual one.
    auto load_segment = [&h](uint32_t offset, uint32_t address, uint32_t fileSize, uint32_t memSize,
                             uint32_t flags) {
      h.put32(kPtLoad);
      h.put32(offset);
      h.put32(address);
      h.put32(address);
      h.put32(fileSize);
      h.put32(memSize);
      h.put32(flags);
      h.put32(0x8000);
    };
    // Code and constants; then the data with its zero-initialised storage.
    uint32_t codeSize = sections[1].address + sections[1].size() - codeAddress;
    load_segment(offsets[0], codeAddress, codeSize, codeSize, 5);  // read, execute
    uint32_t dataStart = sections[2].address;
    uint32_t dataFile = sections[2].size();
    uint32_t dataMem = sections[4].address + sections[4].size() - dataStart;
    load_segment(offsets[2], dataStart, dataFile, dataMem, 6);  // read, write
  }
  std::copy(h.bytes.begin(), h.bytes.end(), w.bytes.begin());
  if (layout) {
    layout->clear();
    for (size_t i = 0; i < sections.size(); ++i) {
      layout->push_back({sections[i].name, sections[i].address, offsets[i], sections[i].size()});
    }
    layout->push_back({".shstrtab", 0, shstrtabOffset, static_cast<uint32_t>(names.size())});
  }
  return w.bytes;
}

UpdateImage road_image(uint32_t seed, RoadSizes sizes) {
  UpdateImage image;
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
  image.payloads.push_back(payload(".rom", legacy_image("root file system", sizes.rootFs - 64, seed + 1)));
  image.payloads.push_back(payload(".linux", legacy_image("kernel", sizes.kernel - 64, seed + 2)));
  image.payloads.push_back(payload(".fpga", legacy_image("fpga configuration", sizes.fpga - 64, seed + 3)));
  image.payloads.push_back(payload(".uboot", legacy_image("boot loader", sizes.bootLoader - 64, seed + 4)));
  image.payloads.push_back(payload(".boot", legacy_image("first stage", sizes.bootPayload, seed + 5)));
  return image;
}

}  // namespace test_support
