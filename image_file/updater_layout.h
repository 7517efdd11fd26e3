// Where an updater's segments and sections go in an update image. The layout is
// made here, from the segments' addresses and alignments as a linker makes it,
// and takes nothing from the file offsets of the updater's own file: a section
// that file places far out cannot stretch the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_file/elf_facts.h"

namespace flashupd {

struct UpdaterLayout {
  std::vector<uint32_t> segment_offsets;  // one per code.program.segments
  std::vector<uint32_t> section_offsets;  // one per code.sections
  uint64_t end = 0;                       // first image offset past the updater's bytes
};

// Lays the code out from image offset start on. A section inside a loadable
// segment sits where its address puts it in the segment; each segment starts on
// an offset that matches its address modulo its alignment; the other sections
// follow, each on its own alignment. Throws CliError naming path when the
// updater's part would take more than an updater file may hold (4 MiB).
UpdaterLayout lay_out_updater(const UpdaterCode& code, uint64_t start, const std::string& path);

}  // namespace flashupd
