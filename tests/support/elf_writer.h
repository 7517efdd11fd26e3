// The ELF32 writer behind every test image: named sections in either byte order,
// laid out as given, with program headers where the caller wants them. Every
// field can be set, so tests can also build damaged or unusual files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uint32_t kShtProgbits = 1;
inline constexpr uint32_t kShtStrtab = 3;
inline constexpr uint32_t kShtNobits = 8;

// Every member has a default, so a designated initializer may name only a few.
struct ImageSection {
  std::string name = {};
  uint32_t type = kShtProgbits;
  uint32_t flags = 0;
  uint32_t address = 0;
  std::vector<uint8_t> bytes = {};  // the file contents (none for NOBITS)
  // The header's size field where it differs from the bytes: a NOBITS section's
  // size, or a damaged header.
  std::optional<uint32_t> sizeField = {};
  // File offsets are a multiple of this; payload sections start on 0x8000.
  uint32_t fileAlign = 4;
  bool unnamed = false;  // name offset 0: the updater lists no entry for it
  // File bytes right behind the section's own, outside its size (pad bytes, say).
  std::vector<uint8_t> after = {};
  // A fixed file offset instead of fileAlign: loaded sections lie in the file as in
  // memory. A NOBITS section takes no room and stays where the file has got to.
  std::optional<uint32_t> fileOffset = {};
  uint32_t addressAlign = 1;  // the header's alignment field
  uint32_t entrySize = 0;     // the header's entry size field
  uint32_t size() const { return sizeField ? *sizeField : static_cast<uint32_t>(bytes.size()); }
};

// Where the writer put a section: its header fields.
struct SectionLayout {
  std::string name;
  uint32_t address;
  uint32_t offset;
  uint32_t size;
};

struct ElfSegment {
  uint32_t offset;
  uint32_t address;  // virtual and physical alike
  uint32_t fileSize;
  uint32_t memorySize;
  uint32_t flags;  // 4 read, 2 write, 1 execute
};

struct ElfFile {
  bool bigEndian = false;
  uint32_t entry = 0;
  std::vector<ImageSection> sections;
  // Program headers: room for this many behind the ELF header, filled from where
  // the sections ended up.
  uint32_t segmentCount = 0;
  std::function<std::vector<ElfSegment>(const std::vector<SectionLayout>&)> segments;
};

// The file: ELF header, program headers, the sections' bytes, the section name
// table, then the section header table (the empty header, one per section, the
// name table last), which ends the file. layout gets every section's place, the
// name table's last.
std::vector<uint8_t> write_elf(const ElfFile& file, std::vector<SectionLayout>* layout = nullptr);

}  // namespace test_support
