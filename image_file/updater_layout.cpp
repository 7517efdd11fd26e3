#include "image_file/updater_layout.h"

#include <gelf.h>

#include <algorithm>
#include <optional>

#include "base/cli_error.h"
#include "base/hex.h"
#include "sim/board_layout.h"

namespace flashupd {

namespace {

uint64_t align_up(uint64_t v, uint64_t align) { return align > 1 ? (v + align - 1) / align * align : v; }

// The first offset from position on that matches address modulo align, as the
// board's pages would map it.
uint64_t congruent_offset(uint64_t position, uint32_t address, uint32_t align) {
  if (align <= 1) return position;
  uint64_t offset = position - position % align + address % align;
  return offset < position ? offset + align : offset;
}

// The segments in the order of their addresses, to find a section's segment
// without going through them all for each section (a damaged file may have
// tens of thousands of both).
std::vector<size_t> by_address(const std::vector<sim::LoadSegment>& segments) {
  std::vector<size_t> order(segments.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return segments[a].address < segments[b].address; });
  return order;
}

// The segment that starts last at or below the section's address, when its
// memory holds the section; a section with file bytes must lie in the segment's
// file bytes. (Segments of a linker do not overlap; where a damaged file's do,
// the written image's check finds any segment that did not come out whole.)
std::optional<size_t> segment_of(const ElfSection& s, const std::vector<sim::LoadSegment>& segments,
                                 const std::vector<size_t>& order) {
  if (!(s.flags & SHF_ALLOC)) return std::nullopt;
  auto after = std::upper_bound(order.begin(), order.end(), s.addr,
                                [&](uint32_t address, size_t i) { return address < segments[i].address; });
  if (after == order.begin()) return std::nullopt;
  const sim::LoadSegment& g = segments[*(after - 1)];
  uint64_t reach = s.type == SHT_NOBITS ? g.memorySize : g.bytes.size();
  if (uint64_t{s.addr} - g.address + s.size <= reach) return *(after - 1);
  return std::nullopt;
}

}  // namespace

UpdaterLayout lay_out_updater(const UpdaterCode& code, uint64_t start, const std::string& path) {
  const std::vector<sim::LoadSegment>& segments = code.program.segments;
  UpdaterLayout layout;
  const std::vector<size_t> order = by_address(segments);
  std::vector<std::optional<uint64_t>> placed(segments.size());
  uint64_t position = start;
  auto check = [&](uint64_t end) {
    if (end - start > sim::layout::kFlashSize)
      throw CliError(path + ": laid out in the image, its code and data would take more than " +
                     hex(sim::layout::kFlashSize) + " bytes, the most an updater file may hold");
  };
  auto place_segment = [&](size_t i) {
    const sim::LoadSegment& g = segments[i];
    uint64_t offset = congruent_offset(position, g.address, g.align);
    placed[i] = offset;
    position = std::max(position, offset + g.bytes.size());
    check(position);
  };
  for (const ElfSection& s : code.sections) {
    uint64_t offset;
    if (std::optional<size_t> i = segment_of(s, segments, order)) {
      if (!placed[*i]) place_segment(*i);
      const sim::LoadSegment& g = segments[*i];
      // Storage without file bytes (.bss) sits where the segment's file bytes end, as a linker puts it.
      offset = *placed[*i] + std::min<uint64_t>(s.addr - g.address, g.bytes.size());
    } else {
      offset = align_up(position, s.addralign);
    }
    if (s.type != SHT_NOBITS) position = std::max(position, offset + s.size);
    check(std::max(position, offset));
    layout.section_offsets.push_back(static_cast<uint32_t>(offset));
  }
  // A segment no section lies in still gets its place; what it holds is checked on the written image.
  for (size_t i = 0; i < segments.size(); ++i)
    if (!placed[i]) place_segment(i);
  for (const std::optional<uint64_t>& offset : placed)
    layout.segment_offsets.push_back(static_cast<uint32_t>(*offset));
  layout.end = position;
  return layout;
}

}  // namespace flashupd
