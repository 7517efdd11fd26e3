/*
 * Turns the bytes of a file into the header facts and loadable segments that the other functions
 * here judge. read_program does the parsing with libelf and ends in one of three states: a
 * program, a reason in notAProgram, or a reason in refusal. segment_refusal then checks a parsed
 * program's addresses against the board's layout, and carries_arm_code asks whether its segments
 * reach the updater's link address. no_arm_code_reason puts the same verdict into words, so the
 * two must change together. Nothing is kept between calls except libelf's own state.
 */
#include "sim/elf_program.h"

#include <gelf.h>
#include <libelf.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/board_layout.h"
#include "sim/text_format.h"

namespace sim {

namespace {

// The mangled form of board::wait_forever(), as symbol tables store it. The match is exact, so a
// changed namespace, name or parameter list leaves waitForever empty without an error.
constexpr const char* kWaitForeverSymbol = "_ZN5board12wait_foreverEv";

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

// Scans the full symbol tables and returns the value of the first symbol with this name. A
// stripped file has no such table and gives nullopt, as does an unreadable one. The test for a
// zero entry size guards the division below.
std::optional<uint32_t> find_symbol(Elf* elf, const char* name) {
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    size_t count = data->d_size / shdr.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      // For a symbol table, sh_link is the index of the section that holds its strings.
      const char* symName = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (symName && std::strcmp(symName, name) == 0) return static_cast<uint32_t>(sym.st_value);
    }
  }
  return std::nullopt;
}

std::string segment_name(const LoadSegment& s) {
  return "loadable segment " + std::to_string(s.index) + " (" + hex(s.address) + ", " + hex(s.memorySize) +
         " bytes)";
}

}  // namespace

ProgramReading read_program(const std::vector<uint8_t>& file) {
  ProgramReading reading;
  if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    reading.notAProgram = file.empty() ? "the file is empty" : "no ELF file (no ELF magic)";
    return reading;
  }
  // libelf requires this call before any descriptor is opened.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    reading.notAProgram = "libelf is out of date";
    return reading;
  }
  // libelf reads in place and may convert the byte order there: a private copy
  // keeps the caller's bytes as they are.
  std::vector<char> copy(file.size());
  std::memcpy(copy.data(), file.data(), file.size());  // one block copy, not a byte loop
  // Declared after copy, so it is destroyed first: the descriptor points into that buffer until
  // elf_end.
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
  GElf_Ehdr ehdr;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &ehdr)) {
    reading.notAProgram = "the ELF header cannot be read (class, byte order or size)";
    return reading;
  }
  // The board's loader places 32-bit files only; what it cannot read as program
  // headers it leaves alone, and the updater then copes with the bytes.
  if (gelf_getclass(elf.get()) != ELFCLASS32) {
    reading.notAProgram = "a 64-bit ELF file, which the board's loader does not place";
    return reading;
  }
  ElfProgram program;
  program.bigEndian = ehdr.e_ident[EI_DATA] == ELFDATA2MSB;
  program.type = ehdr.e_type;
  program.machine = ehdr.e_machine;
  program.entry = static_cast<uint32_t>(ehdr.e_entry);
  program.flags = ehdr.e_flags;

  size_t count = 0;
  if (elf_getphdrnum(elf.get(), &count) != 0) {
    reading.notAProgram = "the program header count cannot be read";
    return reading;
  }
  if (count > 0) {
    size_t entrySize = gelf_fsize(elf.get(), ELF_T_PHDR, 1, EV_CURRENT);
    // Summed in 64 bits so that a large offset cannot wrap past the size check. With 32-byte
    // entries, three headers at offset 52 end at 148, and a shorter file is turned away.
    uint64_t tableEnd = static_cast<uint64_t>(ehdr.e_phoff) + static_cast<uint64_t>(count) * entrySize;
    if (ehdr.e_phentsize != entrySize) {
      reading.notAProgram = "program headers of " + std::to_string(ehdr.e_phentsize) + " bytes, not " +
                            std::to_string(entrySize) + ": the program headers cannot be read";
      return reading;
    }
    if (tableEnd > file.size()) {
      reading.notAProgram = "the program header table (offset " + hex(ehdr.e_phoff) + ", " +
                            std::to_string(count) + " entries) lies beyond the file's " +
                            std::to_string(file.size()) + " bytes";
      return reading;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &phdr)) {
      reading.notAProgram = "program header " + std::to_string(i) + " cannot be read";
      return reading;
    }
    if (phdr.p_type != PT_LOAD) continue;
    uint64_t end = phdr.p_offset + phdr.p_filesz;
    // The subtraction is reached only once the offset is known to lie within the file, so it
    // cannot wrap. In a file of 0x1000 bytes, a segment at 0xF00 with 0x200 bytes has just 0x100
    // left and is refused.
    if (phdr.p_offset > file.size() || phdr.p_filesz > file.size() - phdr.p_offset) {
      reading.refusal = "truncated: loadable segment " + std::to_string(i) +
                        " needs the file's bytes up to " + hex(end) + ", the file ends at " +
                        hex(file.size()) + " (" + std::to_string(file.size()) + " bytes)";
      return reading;
    }
    if (phdr.p_filesz > phdr.p_memsz) {
      reading.refusal = "loadable segment " + std::to_string(i) + " holds " + hex(phdr.p_filesz) +
                        " bytes of the file in " + hex(phdr.p_memsz) + " bytes of memory";
      return reading;
    }
    LoadSegment segment;
    segment.index = static_cast<int>(i);
    segment.fileOffset = static_cast<uint32_t>(phdr.p_offset);
    segment.address = static_cast<uint32_t>(phdr.p_vaddr);
    segment.physicalAddress = static_cast<uint32_t>(phdr.p_paddr);
    segment.memorySize = static_cast<uint32_t>(phdr.p_memsz);
    segment.flags = phdr.p_flags;
    segment.align = static_cast<uint32_t>(phdr.p_align);
    segment.executable = (phdr.p_flags & PF_X) != 0;
    // Taken from the caller's bytes, not from libelf's working copy, which may have been
    // converted. The checks above keep both iterators inside the file.
    segment.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(phdr.p_offset),
                         file.begin() + static_cast<std::ptrdiff_t>(end));
    program.segments.push_back(std::move(segment));
  }
  program.waitForever = find_symbol(elf.get(), kWaitForeverSymbol);
  // Set last, so every early return leaves program empty and a caller never sees half a segment
  // list.
  reading.program = std::move(program);
  return reading;
}

std::optional<ElfProgram> read_elf_program(const std::vector<uint8_t>& file, std::string* error) {
  ProgramReading reading = read_program(file);
  // On success both reasons are empty, so this also clears an old message.
  if (error) *error = !reading.refusal.empty() ? reading.refusal : reading.notAProgram;
  return std::move(reading.program);
}

std::string segment_refusal(const ElfProgram& program, uint64_t ramSize) {
  for (const LoadSegment& s : program.segments) {
    uint64_t start = s.address, end = start + s.memorySize;
    // A segment without memory occupies nothing, so its address is not checked.
    if (s.memorySize == 0) continue;
    uint64_t inRam = start - layout::kRamBase;  // wraps to a huge value below the RAM
    if (inRam > ramSize || s.memorySize > ramSize - inRam)
      return segment_name(s) + " does not fit in the " + std::to_string(ramSize >> 20) + " MiB of board RAM";
    // Both ranges exclude their end: a segment may stop exactly at the stack's base or start
    // exactly at the arena's end.
    if (start < layout::kArenaEnd && end > layout::kStackBase)
      return segment_name(s) + " overlaps the loader's stack and the updater's work memory arena (" +
             hex(layout::kStackBase) + " to " + hex(layout::kArenaEnd) + ")";
  }
  return {};
}

bool holds_code_base(const LoadSegment& s) {
  // Counts file bytes, not memorySize, so a zero-filled tail over the link address does not
  // qualify. The first comparison keeps the subtraction from wrapping. A segment starting 0x100
  // below the link address needs at least 0x101 bytes.
  return s.address <= layout::kCodeBase && layout::kCodeBase - s.address < s.bytes.size();
}

bool carries_arm_code(const ElfProgram& program) {
  if (program.machine != EM_ARM) return false;
  for (const LoadSegment& s : program.segments)
    if (holds_code_base(s)) return true;
  return false;
}

bool carries_arm_code(const std::vector<uint8_t>& file) {
  ProgramReading reading = read_program(file);
  return reading.program && carries_arm_code(*reading.program);
}

std::string no_arm_code_reason(const ProgramReading& reading) {
  // A refused file has no program either, so its reason must be returned before the test for a
  // missing program, where notAProgram would be empty.
  if (!reading.refusal.empty()) return reading.refusal;
  if (!reading.program) return reading.notAProgram;
  const ElfProgram& p = *reading.program;
  if (carries_arm_code(p)) return {};
  if (p.machine != EM_ARM) return "the ELF header names machine " + std::to_string(p.machine) + ", not ARM";
  if (p.segments.empty()) return "no loadable segments";
  return "no loadable segment holds code at " + hex(layout::kCodeBase);
}

}  // namespace sim
