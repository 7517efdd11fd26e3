/*
 * Fills the board RAM before a run, checking for refusals first, then writing the segments and
 * finally the image itself.
 */
#include "sim/loader.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

void place_segments(const ElfProgram& program, uint8_t* ram, size_t ramSize) {
  std::string refusal = segment_refusal(program, ramSize);
  if (!refusal.empty()) throw std::invalid_argument(refusal);
  for (const LoadSegment& s : program.segments) {
    if (!s.bytes.empty()) std::memcpy(ram + s.address, s.bytes.data(), s.bytes.size());
    // A segment with 0x100 file bytes and a memory size of 0x180 gets its last 0x80 bytes cleared.
    std::memset(ram + s.address + s.bytes.size(), 0, s.memorySize - s.bytes.size());
  }
}

uint32_t place_image(const std::vector<uint8_t>& image, uint32_t loadAddress, uint8_t* ram, size_t ramSize) {
  // Testing the address first keeps the subtraction from wrapping, and adding address and size
  // instead could overflow.
  if (loadAddress > ramSize || image.size() > ramSize - loadAddress) {
    throw std::invalid_argument("the update image does not fit in the board RAM at its load address");
  }
  ProgramReading reading = read_program(image);
  if (!reading.refusal.empty()) throw std::invalid_argument(reading.refusal);
  uint32_t entry = 0;
  if (reading.program) {
    place_segments(*reading.program, ram, ramSize);
    entry = reading.program->entry;
  }
  // The file itself last: it stays whole even where a segment's link address lies inside it.
  if (!image.empty()) std::memcpy(ram + loadAddress, image.data(), image.size());
  return entry;
}

}  // namespace sim
