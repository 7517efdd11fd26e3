#include "updater_elf.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/elf_program.h"

namespace emu_test {

const std::optional<std::vector<uint8_t>>& updater_elf() {
  static const std::optional<std::vector<uint8_t>> bytes = []() -> std::optional<std::vector<uint8_t>> {
    std::ifstream in(FLASHUPD_UPDATER_ELF, std::ios::binary);
    if (in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    return std::nullopt;
  }();
  return bytes;
}

void carry_updater(test_support::UpdateImage& image, const std::vector<uint8_t>& elf) {
  std::optional<sim::ElfProgram> program = sim::read_elf_program(elf);
  if (!program || program->segments.size() != 2)
    throw std::runtime_error("the updater ELF has not two segments");
  const sim::LoadSegment& code = program->segments[0];
  const sim::LoadSegment& data = program->segments[1];
  // The image builder puts the data right behind the code; zero bytes up to the
  // data's link address keep every address where the linker put it.
  image.codeAddress = code.address;
  image.text = code.bytes;
  image.text.resize(data.address - code.address, 0);
  image.rodata.clear();
  image.data = data.bytes;
  image.sbssSize = 0;
  image.bssSize = data.memorySize - static_cast<uint32_t>(data.bytes.size());
}

}  // namespace emu_test
