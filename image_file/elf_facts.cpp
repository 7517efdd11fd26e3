#include "image_file/elf_facts.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <memory>

#include "base/cli_error.h"
#include "base/hex.h"
#include "sim/board_layout.h"

namespace flashupd {

namespace {

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

ElfHandle open_memory(const Bytes& file) {
  elf_version(EV_CURRENT);
  // elf_memory does not write through the pointer when the handle is only read.
  auto* image = reinterpret_cast<char*>(const_cast<uint8_t*>(file.data()));
  return ElfHandle(elf_memory(image, file.size()));
}

// ELF takes 0 and 1 for no alignment; anything else must be a power of two.
bool is_alignment(uint64_t align) { return align <= kLargestAlignment && (align & (align - 1)) == 0; }

std::string elf_error_text() {
  const char* text = elf_errmsg(-1);
  return text ? text : "unknown error";
}

}  // namespace

UpdaterCode read_updater_code(const std::string& path) {
  Bytes file = read_input(path, sim::layout::kFlashSize, "the 4 MiB flash");
  UpdaterCode code;
  sim::ProgramReading reading = sim::read_program(file);
  if (!reading.refusal.empty()) throw CliError(path + ": " + reading.refusal);
  if (!reading.program)
    throw CliError(path +
                   ": the updater must be a 32-bit little-endian ARM ELF file: " + reading.notAProgram);
  code.program = std::move(*reading.program);
  if (code.program.bigEndian || code.program.machine != EM_ARM)
    throw CliError(path + ": the updater must be a 32-bit little-endian ARM ELF file");
  if (!sim::carries_arm_code(code.program))
    throw CliError(path + ": no updater code: " + sim::no_arm_code_reason(reading));
  std::string refusal = sim::segment_refusal(code.program, sim::layout::kRamSize);
  if (!refusal.empty()) throw CliError(path + ": " + refusal);

  ElfHandle elf = open_memory(file);
  GElf_Ehdr eh;
  size_t names = 0;
  if (!elf || !gelf_getehdr(elf.get(), &eh) || elf_getshdrstrndx(elf.get(), &names) != 0)
    throw CliError(path + ": " + elf_error_text());
  uint64_t carried = 0;
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) throw CliError(path + ": " + elf_error_text());
    const char* name = elf_strptr(elf.get(), names, sh.sh_name);
    std::string n = name ? name : "";
    if (!(sh.sh_flags & SHF_ALLOC) && n != ".comment") continue;
    ElfSection s;
    s.name = n;
    s.type = sh.sh_type;
    s.flags = static_cast<uint32_t>(sh.sh_flags);
    s.addr = static_cast<uint32_t>(sh.sh_addr);
    s.offset = static_cast<uint32_t>(sh.sh_offset);
    s.size = static_cast<uint32_t>(sh.sh_size);
    s.addralign = static_cast<uint32_t>(sh.sh_addralign);
    s.entsize = static_cast<uint32_t>(sh.sh_entsize);
    if (!is_alignment(sh.sh_addralign))
      throw CliError(path + ": section " + n + " asks for an alignment of " + hex(sh.sh_addralign) +
                     ", not a power of two up to " + hex(kLargestAlignment));
    if (sh.sh_type != SHT_NOBITS) {
      // Also an empty section: its offset says where its bytes would be, and a
      // file that places them outside itself is damaged.
      if (sh.sh_offset > file.size() || sh.sh_size > file.size() - sh.sh_offset)
        throw CliError(path + ": section " + n + " lies outside the file (offset " + hex(sh.sh_offset) +
                       ", " + hex(sh.sh_size) + " bytes, in a file of " + hex(file.size()) + " bytes)");
      carried += sh.sh_size;
      if (carried > file.size())
        throw CliError(path + ": its sections hold more bytes than the file (" + hex(file.size()) +
                       " bytes): they overlap");
      s.data.assign(file.begin() + static_cast<long>(sh.sh_offset),
                    file.begin() + static_cast<long>(sh.sh_offset + sh.sh_size));
    }
    code.sections.push_back(std::move(s));
  }
  // .comment goes behind the allocated sections, as a linker places it.
  std::stable_partition(code.sections.begin(), code.sections.end(),
                        [](const ElfSection& s) { return (s.flags & SHF_ALLOC) != 0; });
  for (const sim::LoadSegment& segment : code.program.segments)
    if (!is_alignment(segment.align))
      throw CliError(path + ": loadable segment " + std::to_string(segment.index) +
                     " asks for an alignment of " + hex(segment.align) + ", not a power of two up to " +
                     hex(kLargestAlignment));
  return code;
}

std::string segment_flags_text(uint32_t flags) {
  std::string t;
  t += (flags & PF_R) ? 'R' : '-';
  t += (flags & PF_W) ? 'W' : '-';
  t += (flags & PF_X) ? 'X' : '-';
  return t;
}

}  // namespace flashupd
