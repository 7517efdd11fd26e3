// firmware_reset_state must reach every variable of the firmware. The variables
// are not listed by hand: they are the writable objects that the firmware library's
// symbol tables define, found again in this program's own symbol table, and each
// one's load value is read from this program's file.
#include "updater/firmware_state.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flash/flash_geometry.h"
#include "run_fixture.h"

namespace simtest {
namespace {

// A variable's name and, for a file-local one, the source file it belongs to.
using SymbolKey = std::pair<std::string, std::string>;

struct StateVariable {
  std::string name;
  const uint8_t* address;       // where it lives in this process
  std::vector<uint8_t> loaded;  // its bytes as loading the program leaves them
};

struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  explicit ElfFile(const char* path) {
    elf_version(EV_CURRENT);
    fd = open(path, O_RDONLY);
    if (fd >= 0) elf = elf_begin(fd, ELF_C_READ, nullptr);
  }
  ~ElfFile() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

// The name as the source spells it, for the messages.
std::string readable(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 ? std::string(text.get()) : name;
}

// One defined symbol of an ELF object, with its section and, for a file-local
// symbol, the source file named by the STT_FILE symbol before it.
struct Symbol {
  std::string name;
  std::string file;
  GElf_Sym sym;
  Elf_Scn* scn;
  GElf_Shdr section;
  std::string sectionName;
};

std::vector<Symbol> defined_symbols(Elf* elf) {
  std::vector<Symbol> symbols;
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return symbols;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr table;
    if (!gelf_getshdr(scn, &table) || table.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    std::string file;
    for (size_t i = 0; data && i < table.sh_size / table.sh_entsize; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const char* name = elf_strptr(elf, table.sh_link, sym.st_name);
      if (!name) continue;
      if (GELF_ST_TYPE(sym.st_info) == STT_FILE) file = name;
      if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= SHN_LORESERVE) continue;
      Symbol s{name, GELF_ST_BIND(sym.st_info) == STB_LOCAL ? file : "",
               sym,  elf_getscn(elf, sym.st_shndx),
               {},   {}};
      if (!s.scn || !gelf_getshdr(s.scn, &s.section)) continue;
      const char* sectionName = elf_strptr(elf, names, s.section.sh_name);
      s.sectionName = sectionName ? sectionName : "";
      symbols.push_back(std::move(s));
    }
  }
  return symbols;
}

// On the host each thread has its own copy of the firmware's state: those are
// thread-local objects, whose symbol values are offsets in the thread's block.
bool is_tls(const Symbol& s) { return GELF_ST_TYPE(s.sym.st_info) == STT_TLS; }
bool is_object(const Symbol& s) { return GELF_ST_TYPE(s.sym.st_info) == STT_OBJECT || is_tls(s); }

// Where the program's thread-local block starts in its file's addresses.
uint64_t tls_segment_start(Elf* elf) {
  size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return 0;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) && phdr.p_type == PT_TLS) return phdr.p_vaddr;
  }
  return 0;
}

// The firmware's variables: the objects that the library's members define in
// writable sections. Tables that hold pointers sit in .data.rel.ro only because
// the host build is position-independent; they are constant. The host backend's
// record of the installed bus belongs to whoever runs the firmware.
std::set<SymbolKey> firmware_variables() {
  std::set<SymbolKey> keys;
  ElfFile archive(FLASHUPD_FIRMWARE_LIBRARY);
  if (!archive.elf) {
    ADD_FAILURE() << "cannot read the firmware library " << FLASHUPD_FIRMWARE_LIBRARY;
    return keys;
  }
  Elf_Cmd command = ELF_C_READ;
  while (Elf* member = elf_begin(archive.fd, command, archive.elf)) {
    for (const Symbol& s : defined_symbols(member)) {
      if (!is_object(s) || !(s.section.sh_flags & SHF_WRITE) || s.sectionName.starts_with(".data.rel.ro"))
        continue;
      if (s.name.starts_with("_ZN5board4host") || s.name.starts_with("__") || s.name.starts_with("."))
        continue;
      keys.insert({s.name, s.file});
    }
    command = elf_next(member);
    elf_end(member);
  }
  return keys;
}

std::vector<StateVariable> state_variables() {
  const std::set<SymbolKey> wanted = firmware_variables();
  std::vector<StateVariable> found;
  ElfFile self("/proc/self/exe");
  if (!self.elf) {
    ADD_FAILURE() << "cannot read this program's own file";
    return found;
  }
  const std::vector<Symbol> symbols = defined_symbols(self.elf);

  // The program may be loaded anywhere: a function of the firmware gives the offset.
  auto reset = std::find_if(symbols.begin(), symbols.end(), [](const Symbol& s) {
    return s.name == "_Z20firmware_reset_statev" && GELF_ST_TYPE(s.sym.st_info) == STT_FUNC;
  });
  if (reset == symbols.end()) {
    ADD_FAILURE() << "firmware_reset_state is not in this program's symbol table";
    return found;
  }
  const uintptr_t loadOffset = reinterpret_cast<uintptr_t>(&firmware_reset_state) - reset->sym.st_value;
  // This thread's block: a thread-local variable of the firmware gives where it is.
  auto status =
      std::find_if(symbols.begin(), symbols.end(), [](const Symbol& s) { return s.name == "flashStatus"; });
  const uintptr_t tlsBase = status != symbols.end() && is_tls(*status)
                                ? reinterpret_cast<uintptr_t>(&flashStatus) - status->sym.st_value
                                : 0;
  const uint64_t tlsStart = tls_segment_start(self.elf);

  std::map<SymbolKey, std::vector<const Symbol*>> matches;
  for (const Symbol& s : symbols)
    if (is_object(s) && wanted.count({s.name, s.file})) matches[{s.name, s.file}].push_back(&s);

  for (const SymbolKey& key : wanted) {
    const std::vector<const Symbol*>& match = matches[key];
    if (match.size() != 1) {
      ADD_FAILURE() << readable(key.first) << (key.second.empty() ? "" : " of " + key.second) << " is found "
                    << match.size() << " times in this program";
      continue;
    }
    const Symbol& s = *match.front();
    const uintptr_t address = is_tls(s) ? tlsBase + s.sym.st_value : s.sym.st_value + loadOffset;
    StateVariable v{readable(s.name), reinterpret_cast<const uint8_t*>(address),
                    std::vector<uint8_t>(s.sym.st_size, 0)};
    if (s.section.sh_type != SHT_NOBITS) {
      Elf_Data* bytes = elf_getdata(s.scn, nullptr);
      const uint64_t at =
          is_tls(s) ? s.sym.st_value - (s.section.sh_addr - tlsStart) : s.sym.st_value - s.section.sh_addr;
      if (!bytes || at + s.sym.st_size > bytes->d_size) {
        ADD_FAILURE() << v.name << " lies outside its section's bytes";
        continue;
      }
      std::memcpy(v.loaded.data(), static_cast<const uint8_t*>(bytes->d_buf) + at, s.sym.st_size);
    }
    found.push_back(std::move(v));
  }
  return found;
}

bool as_loaded(const StateVariable& v) {
  return std::memcmp(v.address, v.loaded.data(), v.loaded.size()) == 0;
}

TEST(FirmwareState, ResetBringsEveryVariableBackToItsLoadValue) {
  const std::vector<StateVariable> variables = state_variables();
  ASSERT_FALSE(variables.empty());
  auto names = [&] {
    std::set<std::string> all;
    for (const StateVariable& v : variables) all.insert(v.name);
    return all;
  }();
  // Globals and file-local variables both show up.
  EXPECT_TRUE(names.count("flashStatus"));
  EXPECT_TRUE(names.count("keyState"));

  // A full update, and one that stops with a fatal error (it mirrors the console).
  const BuiltImage good = build(small_image());
  test_support::UpdateImage broken = small_image();
  broken.remove(".rom");
  const BuiltImage bad = build(broken);

  std::set<std::string> changed;
  for (const BuiltImage* image : {&good, &bad}) {
    sim::run_host(options_for(*image));
    for (const StateVariable& v : variables)
      if (!as_loaded(v)) changed.insert(v.name);
    firmware_reset_state();
    for (const StateVariable& v : variables) EXPECT_TRUE(as_loaded(v)) << v.name << " is not reset";
  }
  // The runs reached the state at all, so the comparison above means something.
  EXPECT_GT(changed.size(), variables.size() / 2)
      << changed.size() << " of " << variables.size() << " changed";
}

}  // namespace
}  // namespace simtest
