// pack with an updater build that is damaged or laid out unusually: the image is
// laid out by pack alone, whatever file offsets the build has, and a build whose
// sections cannot be carried as they are is refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli_harness.h"

namespace clitest {
namespace {

// Fields of an ELF32 section header, by their byte offset in it.
constexpr size_t kShType = 4, kShOffset = 16, kShSize = 20, kShAddralign = 32;

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the header of the named section lies in the file.
size_t section_header(const Bytes& elf, const std::string& name) {
  uint32_t shoff = le32(elf, 32);
  uint16_t count = le16(elf, 48), names = le16(elf, 50);
  uint32_t names_offset = le32(elf, shoff + 40u * names + kShOffset);
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = shoff + 40u * i;
    const char* n = reinterpret_cast<const char*>(elf.data() + names_offset + le32(elf, at));
    if (name == n) return at;
  }
  ADD_FAILURE() << "the updater build has no section " << name;
  return 0;
}

// The report's "..., N bytes" figure.
uint64_t reported_size(const std::string& report) {
  size_t end = report.rfind(" bytes");
  size_t start = report.rfind(' ', end - 1) + 1;
  return std::stoull(report.substr(start, end - start));
}

class PackUpdater : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  Payloads payloads = write_payloads(dir, 100, 100, 100, 100, 100);
  Bytes build = read_bytes(FLASHUPD_UPDATER_ELF);

  Outcome pack_with(const Bytes& updater, const std::string& out) {
    std::string path = dir.path("updater.elf");
    write_bytes(path, updater);
    std::vector<std::string> args = pack_args(payloads, out);
    args.insert(args.end(), {"--updater", path});
    return flashupd(args);
  }
};

TEST_F(PackUpdater, TakesNoFileOffsetFromTheUpdatersFile) {
  Outcome plain = pack_with(build, image);
  ASSERT_EQ(plain.status, 0) << plain.err;

  // The same build with .comment moved 3 MiB further out in its file.
  Bytes far = build;
  size_t comment = section_header(far, ".comment");
  uint32_t offset = le32(far, comment + kShOffset), size = le32(far, comment + kShSize);
  uint32_t moved = static_cast<uint32_t>(far.size()) + 0x300000;
  far.resize(moved, 0);
  far.insert(far.end(), build.begin() + offset, build.begin() + offset + size);
  put_le32(far, comment + kShOffset, moved);
  std::string moved_image = dir.path("moved.elf");
  Outcome r = pack_with(far, moved_image);
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(read_bytes(moved_image), read_bytes(image));
  for (const auto& [out, report] : {std::pair{image, plain.out}, std::pair{moved_image, r.out}})
    EXPECT_EQ(read_bytes(out).size(), reported_size(report)) << report;
}

// Sets a field of the named section's header.
void set_field(Bytes& elf, const char* section, size_t field, uint32_t value) {
  put_le32(elf, section_header(elf, section) + field, value);
}

struct Damage {
  const char* what;
  void (*damage)(Bytes& elf);
  const char* message;
};

class PackDamagedUpdater : public PackUpdater, public ::testing::WithParamInterface<Damage> {};

TEST_P(PackDamagedUpdater, IsRefusedWithNothingWritten) {
  const Damage& d = GetParam();
  Bytes damaged = build;
  d.damage(damaged);
  write_bytes(dir.path("updater.elf"), damaged);
  std::vector<std::string> before = dir.entries();
  Outcome r = pack_with(damaged, image);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find("updater.elf: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
  EXPECT_FALSE(exists(image));
  EXPECT_EQ(dir.entries(), before) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Sections, PackDamagedUpdater,
    ::testing::Values(
        // A fuzzed build had this: the image then took the section's offset for its size (1 GiB).
        Damage{"an empty section a GiB out",
               [](Bytes& elf) {
                 set_field(elf, ".comment", kShOffset, 0x40000000);
                 set_field(elf, ".comment", kShSize, 0);
               },
               "section .comment lies outside the file (offset 0x40000000, 0x0 bytes"},
        Damage{
            "a section past the end of the file",
            [](Bytes& elf) { set_field(elf, ".comment", kShOffset, static_cast<uint32_t>(elf.size()) - 16); },
            "section .comment lies outside the file"},
        Damage{"an alignment of 2 GiB", [](Bytes& elf) { set_field(elf, ".text", kShAddralign, 0x80000000); },
               "section .text asks for an alignment of 0x80000000"},
        Damage{"an alignment that is no power of two",
               [](Bytes& elf) { set_field(elf, ".rodata", kShAddralign, 12); },
               "section .rodata asks for an alignment of 0xc"},
        // .rodata's header points at .text's bytes, which are not what its segment holds there.
        Damage{"a section whose bytes are not its segment's",
               [](Bytes& elf) {
                 set_field(elf, ".rodata", kShOffset, le32(elf, section_header(elf, ".text") + kShOffset));
               },
               "loadable segment 0 (0x700000, "},
        // A build whose code segment starts at the file's start, so that it loads the ELF header too.
        Damage{"a segment that holds the ELF header",
               [](Bytes& elf) {
                 size_t code = le32(elf, 28);  // the first program header
                 uint32_t offset = le32(elf, code + 4);
                 put_le32(elf, code + 4, 0);
                 for (size_t field : {8, 12}) put_le32(elf, code + field, le32(elf, code + field) - offset);
                 for (size_t field : {16, 20}) put_le32(elf, code + field, le32(elf, code + field) + offset);
               },
               "(its ELF header, bytes between sections)"},
        // The code and data sections all name the file's first third: carried, more bytes than the file.
        Damage{"sections that overlap",
               [](Bytes& elf) {
                 for (const char* name : {".text", ".rodata", ".data", ".bss"}) {
                   set_field(elf, name, kShType, 1);
                   set_field(elf, name, kShOffset, 0);
                   set_field(elf, name, kShSize, static_cast<uint32_t>(elf.size()) / 3);
                 }
               },
               "they overlap"}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      std::string n = info.param.what;
      std::replace_if(
          n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return n;
    });

}  // namespace
}  // namespace clitest
