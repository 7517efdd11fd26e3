// The board loader's part of a run: the update image placed in RAM at its load
// address, and its loadable segments copied to their link addresses with their
// zero-initialised storage cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/elf_program.h"

namespace sim {

// Why the board's loader would not place an image of imageSize bytes at
// loadAddress, naming what it would cover: a loadable segment of program (null
// when the image has none; whose: "the image's", "the updater's"), the loader's
// stack and the updater's work memory arena, or, when no segment holds the
// updater's code, all the RAM from its link address to the stack. The updater
// writes these while it reads the image. Empty when it may.
std::string placement_refusal(uint64_t imageSize, uint32_t loadAddress, const ElfProgram* program,
                              const std::string& whose);

// Places the image; returns the entry point of its header (0 when the bytes are no
// ELF file: they are placed all the same, the updater then refuses them). Throws
// std::invalid_argument, with nothing placed, when the image does not fit in the
// RAM at its load address, when it is truncated, when a segment cannot be placed
// (segment_refusal), or when the image would cover one (placement_refusal).
uint32_t place_image(const std::vector<uint8_t>& image, uint32_t loadAddress, uint8_t* ram, size_t ramSize);

// Copies a program's segments to their link addresses and clears the rest of each
// up to its memory size; throws std::invalid_argument, with nothing copied, when
// segment_refusal refuses them.
void place_segments(const ElfProgram& program, uint8_t* ram, size_t ramSize);

}  // namespace sim
