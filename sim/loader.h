// The board loader's part of a run: the update image placed in RAM at its load
// address, and its loadable segments copied to their link addresses with their
// zero-initialised storage cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Places the image; returns the entry point of its header (0 when the bytes are no
// ELF file: they are placed all the same, the updater then refuses them). Throws
// std::invalid_argument when the image or a segment does not fit in the RAM.
uint32_t place_image(const std::vector<uint8_t>& image, uint32_t loadAddress, uint8_t* ram, size_t ramSize);

}  // namespace sim
