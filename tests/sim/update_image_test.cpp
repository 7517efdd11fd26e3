// The test images themselves, read back with an ELF library: the layout of the
// image as built, in both byte orders, and legacy headers that check out.
#include "update_image.h"

#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint32_t be32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t is promoted to int, where a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// names[i] belongs to sections[i]. The ELF null section is not among them, so index 0 is .text and
// index 6 is .info.
struct Read {
  GElf_Ehdr header;
  std::vector<std::string> names;
  std::vector<GElf_Shdr> sections;
  std::vector<GElf_Phdr> segments;
};

Read read_elf(std::vector<uint8_t>& bytes) {
  // libelf wants the version set before its other calls; without it elf_memory fails.
  elf_version(EV_CURRENT);
  Elf* elf = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
  Read r{};
  EXPECT_NE(elf, nullptr);
  if (!elf) return r;
  gelf_getehdr(elf, &r.header);
  size_t names = 0;
  elf_getshdrstrndx(elf, &names);
  // Starting from nullptr, elf_nextscn gives section 1 first and so passes over the null section.
  for (Elf_Scn* s = nullptr; (s = elf_nextscn(elf, s)) != nullptr;) {
    GElf_Shdr h;
    gelf_getshdr(s, &h);
    r.sections.push_back(h);
    // The name is copied into a std::string because the pointer belongs to elf and ends with
    // elf_end.
    r.names.push_back(elf_strptr(elf, names, h.sh_name));
  }
  size_t count = 0;
  elf_getphdrnum(elf, &count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr p;
    gelf_getphdr(elf, static_cast<int>(i), &p);
    r.segments.push_back(p);
  }
  elf_end(elf);
  return r;
}

TEST(UpdateImage, HasTheLayoutOfTheImageAsBuilt) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    test_support::UpdateImage image = test_support::road_image();
    // gelf converts fields from the file's byte order, so the same numbers are expected both
    // times.
    image.bigEndian = big;
    std::vector<uint8_t> bytes = image.build();
    Read r = read_elf(bytes);
    EXPECT_EQ(r.header.e_ident[EI_DATA], big ? ELFDATA2MSB : ELFDATA2LSB);
    EXPECT_EQ(r.header.e_entry, 0x700000u);
    EXPECT_EQ(r.names,
              (std::vector<std::string>{".text", ".rodata", ".data", ".sbss", ".bss", ".comment", ".info",
                                        ".rom", ".linux", ".fpga", ".uboot", ".boot", ".shstrtab"}));
    // Sizes of .info, .rom, .linux, .fpga, .uboot and .boot, the sections at indexes 6 to 11.
    const std::vector<uint32_t> sizes = {0x10, 0x155040, 0xE83A8, 0xDFC0, 0xE630, 0x91D4};
    uint64_t end = 0;
    for (size_t i = 6; i < 12; ++i) {
      const GElf_Shdr& s = r.sections[i];
      EXPECT_EQ(s.sh_offset % 0x8000, 0u) << r.names[i];
      EXPECT_EQ(s.sh_addr, 0u);
      EXPECT_EQ(s.sh_size, sizes[i - 6]) << r.names[i];
      // end is 0 on the first pass, so the gap check starts between .info and .rom.
      for (uint64_t a = end; end && a < s.sh_offset; ++a)
        ASSERT_EQ(bytes[a], 0) << "between sections at " << a;
      end = s.sh_offset + s.sh_size;
    }
    // .boot, then the name table, then the section header table, which ends the file.
    EXPECT_EQ(r.sections[12].sh_offset, end);
    // The section header table starts at most 3 bytes after the name table, which leaves room for
    // aligning it to 4.
    EXPECT_GE(r.header.e_shoff, r.sections[12].sh_offset + r.sections[12].sh_size);
    EXPECT_LT(r.header.e_shoff, r.sections[12].sh_offset + r.sections[12].sh_size + 4);
    // Thirteen named sections and the null one make 14 entries of 40 bytes, the size of a 32-bit
    // ELF section header.
    EXPECT_EQ(r.header.e_shoff + 14 * 40, bytes.size());
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[0].p_vaddr, 0x700000u);
    EXPECT_EQ(r.segments[0].p_filesz, 0x480u);
    EXPECT_EQ(r.segments[1].p_vaddr, 0x700480u);
    EXPECT_EQ(r.segments[1].p_memsz, 0x20u + 0x10 + 0x200);
  }
}

TEST(UpdateImage, LegacyHeadersCheckOut) {
  std::vector<uint8_t> b = test_support::legacy_image("kernel", 0x1235, 4);
  ASSERT_EQ(b.size(), 64u + 0x1235);
  EXPECT_EQ(be32(&b[0]), 0x27051956u);
  EXPECT_EQ(be32(&b[12]), 0x1235u);
  EXPECT_EQ(be32(&b[24]), static_cast<uint32_t>(crc32(0, b.data() + 64, 0x1235)));
  std::vector<uint8_t> header(b.begin(), b.begin() + 64);
  // The header's checksum is taken with its own field, bytes 4 to 7, set to zero; hence the copy.
  std::fill(header.begin() + 4, header.begin() + 8, 0);
  EXPECT_EQ(be32(&b[4]), static_cast<uint32_t>(crc32(0, header.data(), 64)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[32])), "kernel");
  std::vector<uint8_t> payload(b.begin() + 64, b.end());
  EXPECT_NE(std::count(payload.begin(), payload.end(), 0x00), 0);
  EXPECT_NE(std::count(payload.begin(), payload.end(), 0xFF), 0);
}

}  // namespace
