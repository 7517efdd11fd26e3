/*
 * Parses an ELF image held in memory through libelf and copies what the loader needs into plain
 * structs, so the result outlives both the libelf handle and the input bytes. Each failure ends
 * the parse with nullopt, plus a message when the caller passed a string for one. holds_arm_code
 * runs the same parse without asking for the message and then looks only at the machine and the
 * segments.
 */
#include "emu/elf_program.h"

#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <memory>

#include "board/address_map.h"

namespace emu {

namespace {

// Compared as the mangled name, so moving wait_forever to another namespace or giving it
// parameters makes the lookup come back empty without an error.
constexpr const char* kWaitForeverSymbol = "_ZN5board12wait_foreverEv";

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Searches SHT_SYMTAB sections only, not the dynamic symbols, and the first exact match wins.
std::optional<uint32_t> find_symbol(Elf* elf, const char* name) {
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    // The entry size divides the section size below, so zero must be skipped here.
    if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    size_t count = shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      const char* symName = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (symName && std::strcmp(symName, name) == 0) return static_cast<uint32_t>(sym.st_value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ElfProgram> read_elf_program(const std::vector<uint8_t>& file, std::string* error) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    set_error(error, "libelf is out of date");
    return std::nullopt;
  }
  // libelf reads in place; a private copy keeps the caller's bytes untouched.
  std::vector<char> copy(file.begin(), file.end());
  // Declared after the copy and so destroyed before it: elf_end runs while the buffer still
  // exists.
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getclass(elf.get()) != ELFCLASS32) {
    set_error(error, "not a 32-bit ELF file");
    return std::nullopt;
  }
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf.get(), &ehdr)) {
    set_error(error, "unreadable ELF header");
    return std::nullopt;
  }
  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) {
    set_error(error, "unreadable program headers");
    return std::nullopt;
  }

  ElfProgram program;
  program.entry = static_cast<uint32_t>(ehdr.e_entry);
  program.machine = ehdr.e_machine;
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &phdr)) {
      set_error(error, "unreadable program header " + std::to_string(i));
      return std::nullopt;
    }
    if (phdr.p_type != PT_LOAD) continue;
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, offset 60
    // with size 50 fails because only 40 bytes remain.
    if (phdr.p_offset > file.size() || phdr.p_filesz > file.size() - phdr.p_offset ||
        phdr.p_filesz > phdr.p_memsz) {
      set_error(error, "loadable segment " + std::to_string(i) + " lies outside the file");
      return std::nullopt;
    }
    LoadSegment segment;
    segment.address = static_cast<uint32_t>(phdr.p_vaddr);
    segment.memorySize = static_cast<uint32_t>(phdr.p_memsz);
    segment.executable = (phdr.p_flags & PF_X) != 0;
    segment.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(phdr.p_offset),
                         file.begin() + static_cast<std::ptrdiff_t>(phdr.p_offset + phdr.p_filesz));
    program.segments.push_back(std::move(segment));
  }
  program.waitForever = find_symbol(elf.get(), kWaitForeverSymbol);
  return program;
}

bool holds_arm_code(const std::vector<uint8_t>& file) {
  std::optional<ElfProgram> program = read_elf_program(file);
  if (!program || program->machine != EM_ARM) return false;
  for (const LoadSegment& segment : program->segments) {
    // Wraps when the segment starts above the code base, which the first test below rules out.
    // Comparing with the file bytes, not the memory size, leaves out a base that falls in the
    // cleared tail.
    uint32_t offset = board::kCodeBase - segment.address;
    if (segment.address <= board::kCodeBase && offset < segment.bytes.size()) return true;
  }
  return false;
}

}  // namespace emu
