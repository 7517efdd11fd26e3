// The board build of the updater as the loader needs it: entry at the first byte
// of the code at 0x700000, two loadable segments below the work memory arena, the
// halt primitive a branch to itself, no C library.
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "cross_link.h"
#include "emu/arm_engine.h"
#include "sim/elf_program.h"
#include "updater_elf.h"

namespace {

// Every defined symbol of the ELF, by name.
std::map<std::string, uint32_t> symbols(const std::vector<uint8_t>& file) {
  std::map<std::string, uint32_t> found;
  // libelf wants the version handshake before any other call; without it elf_memory fails.
  elf_version(EV_CURRENT);
  // elf_memory takes a writable buffer and reads from it in place, so the copy has to live until
  // elf_end.
  std::vector<char> copy(file.begin(), file.end());
  Elf* elf = elf_memory(copy.data(), copy.size());
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    for (size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
      GElf_Sym sym;
      gelf_getsym(data, static_cast<int>(i), &sym);
      // Names that are merely referenced stay out, so a count of zero in the map means that the
      // ELF does not define the symbol.
      if (sym.st_shndx == SHN_UNDEF) continue;
      // The key is a string of its own and outlives elf_end. If two symbols share a name, the
      // later table entry wins.
      found[elf_strptr(elf, shdr.sh_link, sym.st_name)] = static_cast<uint32_t>(sym.st_value);
    }
  }
  elf_end(elf);
  return found;
}

class UpdaterBuild : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // updater_elf() without checking it again.
    ASSERT_TRUE(emu_test::updater_elf()) << "the cross-built updater cannot be read";
    program_ = *sim::read_elf_program(*emu_test::updater_elf());
  }
  sim::ElfProgram program_;
};

TEST_F(UpdaterBuild, EntersAtTheFirstByteOfTheCode) {
  EXPECT_EQ(program_.machine, EM_ARM);
  EXPECT_EQ(program_.entry, 0x700000u);
  std::map<std::string, uint32_t> syms = symbols(*emu_test::updater_elf());
  ASSERT_TRUE(syms.count("updater_main"));
  EXPECT_EQ(syms["updater_main"], 0x700000u);
  EXPECT_TRUE(sim::carries_arm_code(*emu_test::updater_elf()));
}

TEST_F(UpdaterBuild, TwoSegmentsBelowTheArena) {
  ASSERT_EQ(program_.segments.size(), 2u);
  const sim::LoadSegment& code = program_.segments[0];
  const sim::LoadSegment& data = program_.segments[1];
  EXPECT_EQ(code.address, 0x700000u);
  EXPECT_TRUE(code.executable);
  // The code segment has no zero-filled tail: every byte it occupies in memory comes from the
  // file.
  EXPECT_EQ(code.bytes.size(), code.memorySize);
  EXPECT_FALSE(data.executable);
  EXPECT_GE(data.address, code.address + code.memorySize);
  EXPECT_GT(data.memorySize, data.bytes.size());  // zero-initialised storage follows the data
  // The end is exclusive, so a segment whose last byte is 0x77FFFF still passes.
  EXPECT_LE(data.address + data.memorySize, 0x780000u);
}

TEST_F(UpdaterBuild, HaltIsABranchToItself) {
  ASSERT_TRUE(program_.waitForever);
  const sim::LoadSegment& code = program_.segments[0];
  uint32_t word;
  // waitForever is a board address; less the segment's start it is an index into the bytes. memcpy
  // reads the word whatever its alignment in the host's memory.
  std::memcpy(&word, code.bytes.data() + (*program_.waitForever - code.address), 4);
  // An unconditional ARM branch with a word offset of -2. The program counter reads 8 bytes ahead
  // of the instruction, so the target is address + 8 - 8, the branch itself.
  EXPECT_EQ(word, 0xEAFFFFFEu);
}

TEST_F(UpdaterBuild, CarriesNoCLibraryAndNoStartFiles) {
  std::map<std::string, uint32_t> syms = symbols(*emu_test::updater_elf());
  for (const char* name : {"malloc", "free", "printf", "_start", "_sbrk", "__libc_init_array", "abort"})
    EXPECT_FALSE(syms.count(name)) << name;
}

struct LinkCase {
  const char* name;
  const char* source;
  const char* message;
  // Makes GoogleTest print the case's name in place of the raw bytes of the struct.
  friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class UpdaterLink : public testing::TestWithParam<LinkCase> {};

// The linker script refuses updaters that the board's loader could not run.
TEST_P(UpdaterLink, IsRefused) {
  emu_test::CrossLink link = emu_test::cross_link(
      GetParam().name, GetParam().source,
      "-mcpu=arm926ej-s -marm -ffreestanding -ffunction-sections -fno-exceptions -fno-rtti");
  // A non-zero status alone would also come from a source that does not compile; the message ties
  // the failure to the rule under test.
  EXPECT_NE(link.status, 0);
  EXPECT_NE(link.output.find(GetParam().message), std::string::npos) << link.output;
}

// The first case needs 0x80000 bytes of storage, which is the whole distance from 0x700000 to
// 0x780000, so with any code in front it must run over. The case names become test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Script, UpdaterLink,
    testing::Values(
        LinkCase{"storage_reaches_the_arena",
                 "unsigned char storage[0x80000];\n"
                 "extern \"C\" int updater_main(unsigned image, unsigned) { return storage[image]; }\n",
                 "reaches the work memory arena"},
        LinkCase{"static_constructor",
                 "struct S { S(); int v; };\n"
                 "S::S() : v(3) {}\n"
                 "S s;\n"
                 "extern \"C\" int updater_main(unsigned, unsigned) { return s.v; }\n",
                 "static constructors"},
        LinkCase{"entry_not_first",
                 "extern \"C\" int updater_main(unsigned, unsigned);\n"
                 "__attribute__((section(\".text.aaa\"))) int first() { return 1; }\n"
                 "extern \"C\" __attribute__((section(\".text.zzz\"))) int updater_main(unsigned, "
                 "unsigned) { return first(); }\n",
                 "updater_main must be the first byte"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
