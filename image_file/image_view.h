// An update image's static facts as the updater would list them: its section
// list built from the section headers, and the code directory that follows from
// it. Whether the updater accepts the image is not decided here: inspect runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace flashupd {

// The completion marker: "CODE OK" and zero bytes, 16 in all.
inline constexpr uint32_t kInfoMarkerSize = 16;

// A code section's size as the code stream takes it: rounded up to 16 bytes.
constexpr uint64_t round_up16(uint64_t size) { return (size + 15) & ~uint64_t{15}; }

// The boot payload's length as the updater counts it: the section behind its
// 64-byte header, up to an even number.
constexpr uint64_t boot_payload_size(uint32_t section_size) {
  uint64_t payload = static_cast<uint32_t>(section_size - 64);  // wraps, as on the board
  return payload + (payload & 1);
}

struct ImageSection {
  int index = 0;  // section header index
  std::string name;
  bool name_cut = false;  // longer than 35 characters
  uint32_t load_address = 0;
  uint32_t file_offset = 0;
  uint32_t size = 0;
  bool inside_file = false;  // offset and size lie within the file
};

struct ImageView {
  bool header_accepted = false;
  std::string header_refusal;
  int byte_order = 1;  // 2 is big-endian
  uint32_t section_table_offset = 0;
  uint32_t section_count = 0;
  uint32_t name_table_index = 0;
  uint32_t name_table_offset = 0;
  std::vector<ImageSection> sections;  // listed ones, in header order
  std::vector<std::string> warnings;

  // The last section of that name in header order, as the updater finds it.
  const ImageSection* find(const std::string& name) const;
};

ImageView read_image_view(const Bytes& file);

struct DirectorySlot {
  std::string section;
  uint32_t load_address = 0;
  uint64_t size = 0;  // rounded up to 16
  uint64_t flash_offset = 0;
};

struct ImageAnalysis {
  ImageView view;
  bool code_complete = false;  // all four code sections present
  std::vector<DirectorySlot> directory;
  uint64_t code_end = 0;  // the code stream's end as a flash offset
  int last_code_sector = 0;
};

// The static facts: the section list and the code directory the update would
// write. What the updater makes of the image is found by running it.
ImageAnalysis analyse_image(const Bytes& file);

}  // namespace flashupd
