// What the board's loader reads from an ELF file: the header facts and the
// loadable segments, with one rule for "this file carries the updater's ARM
// code" and one set of refusals for files the loader cannot place. Every host
// tool reads programs through here: the loader, the ARM engine and flashupd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct LoadSegment {
  int index = 0;  // program header index
  uint32_t fileOffset = 0;
  uint32_t address = 0;  // link address, where the loader copies it
  uint32_t physicalAddress = 0;
  uint32_t memorySize = 0;  // the bytes, then zero-initialised storage up to here
  uint32_t flags = 0;       // PF_R, PF_W, PF_X
  uint32_t align = 0;
  bool executable = false;     // PF_X; the board's loader does not look at it
  std::vector<uint8_t> bytes;  // the file's bytes of the segment
};

// A 32-bit ELF file as the board's loader reads it.
struct ElfProgram {
  bool bigEndian = false;
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t entry = 0;
  uint32_t flags = 0;
  std::vector<LoadSegment> segments;    // loadable ones, in header order
  std::optional<uint32_t> waitForever;  // address of board::wait_forever, when the symbols are there
};

// What became of reading a file as a program.
struct ProgramReading {
  std::optional<ElfProgram> program;  // an ELF file whose program headers were read
  // Why there is no program: the file is no 32-bit ELF file, or its header or
  // program headers cannot be read. The loader then places the bytes alone and
  // leaves them to the updater.
  std::string notAProgram;
  // Why the loader cannot place the file: a segment's bytes lie beyond the end of
  // the file (truncated), or it holds more file bytes than memory.
  std::string refusal;
};

ProgramReading read_program(const std::vector<uint8_t>& file);

// The program, or nullopt with the reason in *error (no program, or a refusal).
std::optional<ElfProgram> read_elf_program(const std::vector<uint8_t>& file, std::string* error = nullptr);

// Why the board's loader could not place these segments in a RAM of ramSize
// bytes, naming the segment; empty when it can. A segment must lie in the RAM and
// keep clear of the loader's stack and the updater's work memory arena.
std::string segment_refusal(const ElfProgram& program, uint64_t ramSize);

// Whether the segment's file bytes hold the updater's link address, where the
// board's loader calls it. Its flags do not count: the loader copies every
// loadable segment and calls the entry whatever they say.
bool holds_code_base(const LoadSegment& segment);

// The one rule for "carries the updater's ARM code": a 32-bit ARM file with a
// loadable segment that holds the updater's link address.
bool carries_arm_code(const ElfProgram& program);
bool carries_arm_code(const std::vector<uint8_t>& file);

// Why a file does not carry ARM code, in words for a user; empty when it does.
std::string no_arm_code_reason(const ProgramReading& reading);

}  // namespace sim
