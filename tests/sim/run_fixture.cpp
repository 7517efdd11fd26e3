/*
 * Works out what an update must leave behind, so that tests can compare a run with bytes made
 * without the updater. build serializes an image and records where its sections lie; find and
 * bytes_of then cut sections out of those bytes by name. From them come the boot block, the FPGA
 * sector and the code region, which expected_flash_after_update lays over an erased flash. The
 * other functions give the console text, the run options and the small image that many tests start
 * from.
 */
#include "run_fixture.h"

#include <algorithm>

namespace simtest {

using test_support::SectionLayout;

// The loop runs on past a match, so the last section of that name wins; nullptr means none. The
// pointer goes into layout and is good only while that vector is unchanged.
const SectionLayout* BuiltImage::find(const std::string& name) const {
  const SectionLayout* found = nullptr;
  for (const SectionLayout& s : layout) {
    if (s.name == name) found = &s;
  }
  return found;
}

// The name must be in the layout. Bytes that would lie beyond the end of the image stay 0.
std::vector<uint8_t> BuiltImage::bytes_of(const std::string& name, uint32_t extra) const {
  const SectionLayout* s = find(name);
  std::vector<uint8_t> out(s->size + extra, 0);
  for (uint32_t i = 0; i < out.size() && s->offset + i < bytes.size(); ++i) out[i] = bytes[s->offset + i];
  return out;
}

BuiltImage build(const test_support::UpdateImage& image) {
  BuiltImage built;
  built.bytes = image.build(&built.layout);
  return built;
}

std::vector<uint8_t> expected_code_region(const BuiltImage& image) {
  static const char* const kNames[] = {".uboot", ".linux", ".rom", ".info"};
  // Four slots of three 4-byte words, low byte first, filled in as the sections are appended.
  std::vector<uint8_t> stream(48, 0);
  uint32_t offset = kCodeStart + 48;
  for (int slot = 0; slot < 4; ++slot) {
    const SectionLayout* s = image.find(kNames[slot]);
    // Rounds up to 16: 0x12345 becomes 0x12350, so a section after .linux at 0x2F030 starts at
    // 0x41380.
    uint32_t rounded = (s->size + 15) & ~15u;
    uint32_t fields[3] = {s->address, rounded, offset};
    for (int f = 0; f < 3; ++f) {
      for (int b = 0; b < 4; ++b) stream[slot * 12 + f * 4 + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
    }
    // The pad bytes are the image bytes that follow the section.
    std::vector<uint8_t> bytes = image.bytes_of(kNames[slot], rounded - s->size);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    offset += rounded;
  }
  stream.resize((stream.size() + 0xFFFF) & ~0xFFFFu, 0);
  return stream;
}

std::vector<uint8_t> expected_fpga_sector(const BuiltImage& image) {
  std::vector<uint8_t> sector = image.bytes_of(".fpga");
  sector.resize(0x10000, 0xFF);
  return sector;
}

std::vector<uint8_t> expected_boot_block(const BuiltImage& image) {
  std::vector<uint8_t> boot = image.bytes_of(".boot");
  // The section must hold at least its 64-byte header.
  std::vector<uint8_t> block(boot.begin() + 64, boot.end());
  block.resize(0xE000, 0);
  return block;
}

std::vector<uint8_t> expected_flash_after_update(const BuiltImage& image) {
  std::vector<uint8_t> flash(kFlashSize, 0xFF);
  std::vector<uint8_t> boot = expected_boot_block(image);
  std::copy(boot.begin(), boot.end(), flash.begin());
  std::vector<uint8_t> fpga = expected_fpga_sector(image);
  std::copy(fpga.begin(), fpga.end(), flash.begin() + 0x10000);
  std::vector<uint8_t> code = expected_code_region(image);
  std::copy(code.begin(), code.end(), flash.begin() + kCodeStart);
  return flash;
}

std::string on_wire(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A carriage return already in the text stays, so "\r\n" goes out as "\r\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string section_table(const BuiltImage& image, uint32_t base) {
  std::string t = "        SECTION  LMA         OFFSET      SIZE\n";
  for (const SectionLayout& s : image.layout) {
    t += text_format("%15s  0x%08x  0x%08x  0x%08x\n\r", s.name.c_str(), s.address, base + s.offset, s.size);
  }
  return t;
}

sim::RunOptions options_for(const BuiltImage& image, uint32_t handover) {
  sim::RunOptions options;
  options.image = image.bytes;
  options.handover = handover;
  return options;
}

test_support::UpdateImage small_image(uint32_t seed) {
  test_support::RoadSizes sizes;
  sizes.bootLoader = 0xF000;
  // Not a multiple of 16, so the stream needs pad bytes here.
  sizes.kernel = 0x12345;
  sizes.rootFs = 0x30000;
  sizes.fpga = 0x2000;
  sizes.bootPayload = 0x1233;
  return test_support::road_image(seed, sizes);
}

}  // namespace simtest
