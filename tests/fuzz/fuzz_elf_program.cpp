// The one ELF program reader on fuzzed files: the header facts, the loadable
// segments and their refusals, and the rule for the updater's ARM code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/elf_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const sim::ProgramReading reading = sim::read_program(file);
  if (reading.program) {
    sim::segment_refusal(*reading.program, 64u << 20);
    sim::carries_arm_code(*reading.program);
  }
  sim::no_arm_code_reason(reading);
  return 0;
}
