/*
 * Serialises an ELF32 file into one byte vector in a single forward pass. Room for the ELF header
 * and program headers is set aside as zeros, then section bytes, name table and section headers
 * are appended while their offsets are noted. The leading headers are made last, in a second
 * writer, and copied over that room, because they depend on where everything ended up.
 */
#include "elf_writer.h"

namespace test_support {

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kEhSize = 52, kPhSize = 32, kShSize = 40;

// An append-only buffer whose multi-byte puts follow the chosen byte order: put32(0x12345678)
// appends 12 34 56 78 when big-endian and 78 56 34 12 otherwise.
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
  // Only grows the buffer. An offset already passed changes nothing, and the next bytes simply
  // follow on.
  void pad_to(size_t offset) {
    if (bytes.size() < offset) bytes.resize(offset, 0);
  }
  void align(uint32_t a) {
    // Values 0 and 1 mean no alignment, which also keeps the division away from zero. With 4, a
    // length of 0x35 becomes 0x38.
    if (a > 1) pad_to((bytes.size() + a - 1) / a * a);
  }

 private:
  bool big_;
};

}  // namespace

std::vector<uint8_t> write_elf(const ElfFile& file, std::vector<SectionLayout>* layout) {
  const std::vector<ImageSection>& sections = file.sections;

  // Section name table: the empty name first, then every name once per section.
  std::vector<uint8_t> names(1, 0);
  std::vector<uint32_t> nameOffsets;
  // Returns where the name starts in the table: after the leading zero byte, .text lands at 1 and
  // the next name at 7.
  auto add_name = [&](const std::string& n) {
    uint32_t at = static_cast<uint32_t>(names.size());
    names.insert(names.end(), n.begin(), n.end());
    names.push_back(0);
    return at;
  };
  for (const ImageSection& s : sections) nameOffsets.push_back(s.unnamed ? 0 : add_name(s.name));
  // Has to be added before the table is written out and its size taken below.
  uint32_t shstrtabName = add_name(".shstrtab");

  const uint32_t shnum = static_cast<uint32_t>(sections.size()) + 2;  // empty header and .shstrtab
  Writer w(file.bigEndian);
  // Two segments, for example, reserve 52 + 2 * 32 = 116 bytes.
  w.pad_to(kEhSize + file.segmentCount * kPhSize);

  std::vector<SectionLayout> placed;
  for (const ImageSection& s : sections) {
    if (!s.fileOffset) {
      w.align(s.fileAlign);
    } else if (s.type != kShtNobits) {
      w.pad_to(*s.fileOffset);
    }
    // Noted before the bytes go in, with the size the header will claim, which may differ from the
    // bytes written. Entry i belongs to sections[i].
    placed.push_back({s.name, s.address, static_cast<uint32_t>(w.bytes.size()), s.size()});
    w.put(s.bytes);
    w.put(s.after);
  }
  uint32_t shstrtabOffset = static_cast<uint32_t>(w.bytes.size());
  w.put(names);
  w.align(4);
  uint32_t shoff = static_cast<uint32_t>(w.bytes.size());

  // Section headers.
  for (uint32_t k = 0; k < kShSize; ++k) w.put8(0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const ImageSection& s = sections[i];
    // The ten words follow the ELF32 section header order and fill kShSize; link and info are
    // zero.
    w.put32(nameOffsets[i]);
    w.put32(s.type);
    w.put32(s.flags);
    w.put32(s.address);
    w.put32(placed[i].offset);
    w.put32(s.size());
    w.put32(0);
    w.put32(0);
    w.put32(s.addressAlign);
    w.put32(s.entrySize);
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
  placed.push_back({".shstrtab", 0, shstrtabOffset, static_cast<uint32_t>(names.size())});

  // ELF header and program headers, written over the zero bytes at the start.
  const uint32_t phnum = file.segmentCount;
  Writer h(file.bigEndian);
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, static_cast<uint8_t>(file.bigEndian ? 2 : 1), 1, 0};
  for (uint8_t b : ident) h.put8(b);
  h.put16(2);   // executable
  h.put16(40);  // ARM
  h.put32(1);
  h.put32(file.entry);
  h.put32(phnum ? kEhSize : 0);
  h.put32(shoff);
  h.put32(file.bigEndian ? 0x05000000 : 0x05000200);
  h.put16(kEhSize);
  h.put16(kPhSize);
  h.put16(static_cast<uint16_t>(phnum));
  h.put16(kShSize);
  h.put16(static_cast<uint16_t>(shnum));
  // Index of the name table's header, the last one: eight sections give ten headers and index 9.
  h.put16(static_cast<uint16_t>(shnum - 1));
  if (phnum) {
    // The callback must be set when segmentCount is not zero. Its list is then cut or filled with
    // zero entries to that count, so the headers match the room reserved.
    std::vector<ElfSegment> segments = file.segments(placed);
    segments.resize(phnum, ElfSegment{});
    for (const ElfSegment& p : segments) {
      h.put32(kPtLoad);
      h.put32(p.offset);
      h.put32(p.address);
      h.put32(p.address);
      h.put32(p.fileSize);
      h.put32(p.memorySize);
      h.put32(p.flags);
      h.put32(0x8000);
    }
  }
  // Both sides are kEhSize + phnum * kPhSize bytes long, so no section byte is overwritten.
  std::copy(h.bytes.begin(), h.bytes.end(), w.bytes.begin());
  if (layout) *layout = std::move(placed);
  return w.bytes;
}

}  // namespace test_support
