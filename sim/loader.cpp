/*
 * Puts an update image and its loadable segments into board RAM. place_image runs the size, format
 * and overlap checks first, then copies the segments, then the raw file. Because both end up in
 * the same RAM, placement_refusal rejects a load address where the file would overwrite a segment
 * or memory in use during the update.
 */
#include "sim/loader.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/board_layout.h"
#include "sim/text_format.h"

namespace sim {

std::string placement_refusal(uint64_t imageSize, uint32_t loadAddress, const ElfProgram* program,
                              const std::string& whose) {
  if (imageSize == 0) return {};
  const uint64_t start = loadAddress, end = start + imageSize;
  // Ranges are half-open, so touching is allowed: 0x100 bytes at 0x1000 end at 0x1100 and do not
  // cover a segment starting there.
  auto covers = [&](uint64_t from, uint64_t to) { return start < to && end > from; };
  std::string image = "the update image at " + hex(start) + " (" + hex(imageSize) + " bytes, to " + hex(end) +
                      ") would cover ";
  bool code_known = false;
  if (program) {
    for (const LoadSegment& s : program->segments) {
      code_known = code_known || holds_code_base(s);
      if (s.memorySize != 0 && covers(s.address, uint64_t{s.address} + s.memorySize))
        return image + whose + " loadable segment " + std::to_string(s.index) + " (" + hex(s.address) + ", " +
               hex(s.memorySize) + " bytes), which the board's loader copies there";
    }
  }
  if (covers(layout::kStackBase, layout::kArenaEnd))
    return image + "the loader's stack and the updater's work memory arena (" + hex(layout::kStackBase) +
           " to " + hex(layout::kArenaEnd) + ")";
  // Without the updater's segments, all the RAM it may be linked into counts.
  if (!code_known && covers(layout::kCodeBase, layout::kStackBase))
    return image + "the RAM the updater is linked at (" + hex(layout::kCodeBase) + " to " +
           hex(layout::kStackBase) + ")";
  return {};
}

void place_segments(const ElfProgram& program, uint8_t* ram, size_t ramSize) {
  std::string refusal = segment_refusal(program, ramSize);
  if (!refusal.empty()) throw std::invalid_argument(refusal);
  for (const LoadSegment& s : program.segments) {
    if (!s.bytes.empty()) std::memcpy(ram + s.address, s.bytes.data(), s.bytes.size());
    // With 4 stored bytes and a memory size of 16, this clears the last 12. memorySize must not be
    // below the stored size, or the subtraction wraps.
    std::memset(ram + s.address + s.bytes.size(), 0, s.memorySize - s.bytes.size());
  }
}

uint32_t place_image(const std::vector<uint8_t>& image, uint32_t loadAddress, uint8_t* ram, size_t ramSize) {
  // The first test keeps the subtraction from wrapping.
  if (loadAddress > ramSize || image.size() > ramSize - loadAddress) {
    throw std::invalid_argument("the update image does not fit in the board RAM at its load address");
  }
  ProgramReading reading = read_program(image);
  if (!reading.refusal.empty()) throw std::invalid_argument(reading.refusal);
  std::string covered = placement_refusal(image.size(), loadAddress,
                                          reading.program ? &*reading.program : nullptr, "the image's");
  if (!covered.empty()) throw std::invalid_argument(covered);
  uint32_t entry = 0;
  if (reading.program) {
    // This can still throw, but before its first copy, so RAM stays untouched.
    place_segments(*reading.program, ram, ramSize);
    entry = reading.program->entry;
  }
  // The file itself last, clear of every segment.
  if (!image.empty()) std::memcpy(ram + loadAddress, image.data(), image.size());
  return entry;
}

}  // namespace sim
