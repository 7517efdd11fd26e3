// flashupd pack: the layout that readelf sees, the legacy headers that dumpimage
// accepts, reproducible bytes, and every refusal with nothing left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "cli_harness.h"

namespace clitest {
namespace {

// Builds update images with flashupd pack and checks them from outside, through readelf, dumpimage
// and the raw bytes. A test writes payload files, turns them into arguments with pack_args(), runs
// the program and then finds sections by name to compare offsets, sizes and contents. The refusal
// tests reuse this fixture with a table of bad inputs and also compare the directory before and
// after, while the last test packs payloads that sit exactly on the limits.
class PackTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Needs dir to be constructed already, so the two declarations must keep this order.
  std::string image = dir.path("update.elf");
};

// Does no bounds check: offset + size must lie within b. The callers take both from the section
// table of the same file.
Bytes slice(const Bytes& b, uint32_t offset, uint32_t size) {
  return Bytes(b.begin() + offset, b.begin() + offset + size);
}

TEST_F(PackTest, LaysOutTheImageAsBuiltWithEveryPayloadOn0x8000) {
  Payloads p = write_road_payloads(dir);
  Outcome r = flashupd(pack_args(p, image));
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<SectionHeader> s = readelf_sections(image);
  std::vector<std::string> names;
  for (const SectionHeader& h : s) names.push_back(h.name);
  // Without an updater build the code and data sections are absent; the rest keep their order.
  std::vector<std::string> payload_order;
  for (const std::string& n : names)
    if (n == ".info" || n == ".rom" || n == ".linux" || n == ".fpga" || n == ".uboot" || n == ".boot" ||
        n == ".shstrtab")
      payload_order.push_back(n);
  EXPECT_EQ(payload_order,
            (std::vector<std::string>{".info", ".rom", ".linux", ".fpga", ".uboot", ".boot", ".shstrtab"}));
  // Entry 0 of an ELF section table is the null section, which has no name. The code names below
  // therefore start at index 1.
  EXPECT_EQ(names.front(), "");
  // Whatever comes before .info is the updater's code and data, in their order.
  std::vector<std::string> code(names.begin() + 1, std::find(names.begin(), names.end(), ".info"));
  std::vector<std::string> code_order = {".text", ".rodata", ".data", ".sbss", ".bss", ".comment"};
  auto next = code_order.begin();
  for (const std::string& n : code) {
    // The search goes on from the last match, so a section may be absent but may not come before
    // one already seen. Once next reaches the end it stays there, and the names that follow fail
    // as well.
    next = std::find(next, code_order.end(), n);
    EXPECT_NE(next, code_order.end()) << n << " out of order or unexpected";
  }

  Bytes file = read_bytes(image);
  // From the end of the ELF header and its program headers on.
  uint32_t previous_end = 52 + 32 * (file[44] | file[45] << 8);
  for (size_t i = 1; i < s.size(); ++i) {
    const SectionHeader& h = s[i];
    // The name table follows .boot directly and is not aligned to 0x8000; its place is checked
    // further down.
    if (h.name == ".shstrtab") continue;
    // A NOBITS section takes no bytes in the file, so it must not move previous_end.
    if (h.type == "NOBITS") continue;
    if (std::find(payload_order.begin(), payload_order.end(), h.name) != payload_order.end()) {
      EXPECT_EQ(h.offset % 0x8000, 0u) << h.name;
      // Zero bytes between sections.
      for (uint32_t k = previous_end; k < h.offset; ++k) ASSERT_EQ(file[k], 0) << h.name << " gap at " << k;
    }
    previous_end = h.offset + h.size;
  }
  auto find = [&](const std::string& n) {
    // The result is dereferenced without a check, so ask only for names that the image contains.
    return *std::find_if(s.begin(), s.end(), [&](const SectionHeader& h) { return h.name == n; });
  };
  SectionHeader boot = find(".boot"), names_table = find(".shstrtab");
  EXPECT_EQ(boot.size, 0x9194u + 64);
  // These section sizes include the 64-byte legacy header, which the .boot check above adds
  // explicitly.
  EXPECT_EQ(find(".uboot").size, 0xE630u);
  EXPECT_EQ(find(".linux").size, 0xE83A8u);
  EXPECT_EQ(find(".rom").size, 0x155040u);
  EXPECT_EQ(find(".fpga").size, 0xDFC0u);
  EXPECT_EQ(names_table.offset, boot.offset + boot.size);
  // The section header table ends the file.
  uint32_t shoff = le32(file, 32);
  EXPECT_GE(shoff, names_table.offset + names_table.size);
  // The table starts on the next multiple of 4, so at most 3 bytes of padding come before it.
  EXPECT_LT(shoff, names_table.offset + names_table.size + 4);
  // An ELF32 section header is 40 bytes, and s includes the null section, so the count is the full
  // one.
  EXPECT_EQ(file.size(), shoff + 40 * s.size());

  // .info: "CODE OK" and zero bytes, 16 in all.
  SectionHeader info = find(".info");
  ASSERT_EQ(info.size, 16u);
  // memcmp compares all 16 bytes, 7 letters and 9 zeros, where a string comparison would stop at
  // the first zero.
  EXPECT_EQ(std::memcmp(file.data() + info.offset, "CODE OK\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(PackTest, WrapsPayloadsInLegacyHeadersThatDumpimageAccepts) {
  Payloads p = write_payloads(dir, 1000, 2001, 3000, 4000, 501);
  // A name longer than the header's 32 bytes is cut.
  std::string long_name = dir.path("a-boot-program-with-a-rather-long-file-name.bin");
  // The contents stay the same under the new name, since the name in the header comes from the
  // file name.
  write_bytes(long_name, read_bytes(p.boot));
  p.boot = long_name;
  ASSERT_EQ(flashupd(pack_args(p, image)).status, 0);
  Bytes file = read_bytes(image);
  struct Expect {
    const char* section;
    const char* name;
    uint32_t data;
  };
  // Odd sizes such as 2001 and 501 show that the section holds exactly header plus data, with no
  // padding counted in. The cut name is 32 characters long and fills the field without a closing
  // zero.
  for (Expect e : {Expect{".uboot", "uboot.bin", 1000}, Expect{".linux", "linux.bin", 2001},
                   Expect{".rom", "rom.bin", 3000}, Expect{".fpga", "fpga.bin", 4000},
                   Expect{".boot", "a-boot-program-with-a-rather-lon", 501}}) {
    SCOPED_TRACE(e.section);
    std::vector<SectionHeader> s = readelf_sections(image);
    auto h = *std::find_if(s.begin(), s.end(), [&](const SectionHeader& x) { return x.name == e.section; });
    ASSERT_EQ(h.size, e.data + 64);
    std::string extracted = dir.path(std::string("extracted") + e.section);
    // dumpimage reads a file from its start, so the section is first written out on its own.
    write_bytes(extracted, slice(file, h.offset, h.size));
    Outcome d = run_program({"dumpimage", "-l", extracted});
    // dumpimage lists a legacy image only when its magic and both CRC-32s hold.
    EXPECT_NE(d.out.find(std::string("Image Name:   ") + e.name + "\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Data Size:    " + std::to_string(e.data) + " Bytes"), std::string::npos) << d.out;
    // Without SOURCE_DATE_EPOCH the time stamp is 0, the start of 1970.
    EXPECT_NE(d.out.find("Created:      Thu Jan  1 00:00:00 1970"), std::string::npos) << d.out;
  }
}

TEST_F(PackTest, TakesALegacyImageAsItIs) {
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  std::string made = dir.path("fpga.img");
  // The name and the compression differ from what pack writes itself, so a header that was
  // rebuilt, or a second one put in front, would break the byte comparison below.
  Outcome m = run_program({"mkimage", "-A", "arm", "-O", "linux", "-T", "firmware", "-C", "gzip", "-n",
                           "made elsewhere", "-d", p.fpga, made});
  ASSERT_EQ(m.status, 0) << m.err;
  p.fpga = made;
  ASSERT_EQ(flashupd(pack_args(p, image)).status, 0);
  std::vector<SectionHeader> s = readelf_sections(image);
  auto h = *std::find_if(s.begin(), s.end(), [](const SectionHeader& x) { return x.name == ".fpga"; });
  EXPECT_EQ(slice(read_bytes(image), h.offset, h.size), read_bytes(made));
}

TEST_F(PackTest, SameInputsGiveTheSameBytesAndSourceDateEpochSetsTheTime) {
  Payloads p = write_payloads(dir, 300, 300, 300, 300, 300);
  std::string second = dir.path("again.elf"), dated = dir.path("dated.elf");
  ASSERT_EQ(flashupd(pack_args(p, image)).status, 0);
  ASSERT_EQ(flashupd(pack_args(p, second)).status, 0);
  EXPECT_EQ(read_bytes(image), read_bytes(second));
  ASSERT_EQ(flashupd(pack_args(p, dated), {"SOURCE_DATE_EPOCH=86400"}).status, 0);
  Bytes file = read_bytes(dated);
  // Shows that the variable reaches the image at all; the date itself is read from one header
  // below.
  EXPECT_NE(file, read_bytes(image));
  std::vector<SectionHeader> s = readelf_sections(dated);
  auto h = *std::find_if(s.begin(), s.end(), [](const SectionHeader& x) { return x.name == ".uboot"; });
  write_bytes(dir.path("u.img"), slice(file, h.offset, h.size));
  // 86400 seconds are exactly one day, hence January 2.
  EXPECT_NE(run_program({"dumpimage", "-l", dir.path("u.img")}).out.find("Fri Jan  2 00:00:00 1970"),
            std::string::npos);

  // Seconds in decimal, as `date +%s` writes them, that fit the header's 32 bits; nothing else.
  const std::string refused = dir.path("refused.elf");
  // 4294967296 is 2 to the power of 32, the first value that no longer fits; the last line of the
  // test accepts the one below it. The others are a hexadecimal prefix, a sign, a leading space
  // and a trailing unit, none of them plain digits.
  for (const char* epoch : {"0x10", "-1", " 86400", "86400s", "4294967296"}) {
    Outcome o = flashupd(pack_args(p, refused), {std::string("SOURCE_DATE_EPOCH=") + epoch});
    EXPECT_EQ(o.status, 2) << epoch;
    EXPECT_EQ(o.err, std::string("flashupd: SOURCE_DATE_EPOCH is not a time stamp: ") + epoch + "\n");
    // All the refused values share one output path, so the accepted value has to come last: it
    // creates the file.
    EXPECT_NE(::access(refused.c_str(), F_OK), 0) << epoch;
  }
  EXPECT_EQ(flashupd(pack_args(p, refused), {"SOURCE_DATE_EPOCH=4294967295"}).status, 0);
}

TEST_F(PackTest, InfoFileReplacesTheMarker) {
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  Bytes marker = {'D', 'O', 'N', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_bytes(dir.path("info.bin"), marker);
  std::vector<std::string> args = pack_args(p, image);
  args.insert(args.end(), {"--info", dir.path("info.bin")});
  ASSERT_EQ(flashupd(args).status, 0);
  std::vector<SectionHeader> s = readelf_sections(image);
  auto h = *std::find_if(s.begin(), s.end(), [](const SectionHeader& x) { return x.name == ".info"; });
  EXPECT_EQ(slice(read_bytes(image), h.offset, h.size), marker);
}

TEST_F(PackTest, CarriesTheUpdatersCodeAndSegments) {
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  std::vector<std::string> args = pack_args(p, image);
  args.insert(args.end(), {"--updater", FLASHUPD_UPDATER_ELF});
  ASSERT_EQ(flashupd(args).status, 0);
  Outcome segments = run_program({"readelf", "-lW", image});
  Outcome original = run_program({"readelf", "-lW", FLASHUPD_UPDATER_ELF});
  // Keeps the entry point and the loadable segments and drops the rest of the listing, which
  // differs because the image has more sections. With -W each segment stays on one line. The LOAD
  // lines include file offsets, so the code must also keep its place in the file.
  auto loads = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.find("LOAD") != std::string::npos || l.find("Entry point") != std::string::npos)
        lines.push_back(l);
    return lines;
  };
  EXPECT_EQ(loads(segments.out), loads(original.out));
  // Also makes sure that the two lists compared above were not both empty.
  EXPECT_NE(segments.out.find("Entry point 0x700000"), std::string::npos) << segments.out;
  // The code bytes are the updater's own.
  auto text_of = [&](const std::string& path) {
    std::vector<SectionHeader> s = readelf_sections(path);
    auto h = *std::find_if(s.begin(), s.end(), [](const SectionHeader& x) { return x.name == ".text"; });
    return slice(read_bytes(path), h.offset, h.size);
  };
  EXPECT_EQ(text_of(image), text_of(FLASHUPD_UPDATER_ELF));
}

TEST_F(PackTest, RefusesAnUpdaterThatIsNoArmElf) {
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  // The header of a 64-bit x86-64 program, all that the reader needs to see.
  Bytes host(64, 0);
  // The bytes after the magic say 64-bit, little-endian and ELF version 1. Byte order is thus
  // acceptable, while class and machine are not.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), host.begin());
  host[16] = 2;   // ET_EXEC
  host[18] = 62;  // EM_X86_64
  host[20] = 1;   // EV_CURRENT
  host[52] = 64;  // e_ehsize
  std::string updater = dir.path("host-program");
  write_bytes(updater, host);
  std::vector<std::string> args = pack_args(p, image);
  args.insert(args.end(), {"--updater", updater});
  Outcome r = flashupd(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("32-bit little-endian ARM"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(image));
}

// One row of the refusal table. The kernel and the first boot loader payload keep a fixed size, so
// a row varies just what its limit concerns.
struct Refusal {
  const char* what;
  size_t rom, fpga, boot;            // payload data sizes
  std::vector<std::string> extra;    // more arguments ("@boot" stands for a short legacy file)
  std::vector<const char*> message;  // parts of the message
  // True for broken limits, which --allow-invalid overrides; false where a payload is missing or
  // cannot be read, as there is nothing to pack.
  bool allow_invalid_builds_it;
  // googletest finds this through the argument's type and prints the row's description in place of
  // its raw bytes.
  friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.what; }
};

// PackTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in that base a second time.
class PackRefusal : public PackTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefusal, ExitsWithStatus2AndLeavesNoImage) {
  const Refusal& c = GetParam();
  Payloads p = write_payloads(dir, 0x100, 0x100, c.rom, c.fpga, c.boot);
  // The magic number of a legacy image followed by 16 zero bytes: 20 bytes in all, short of the
  // 64-byte header.
  Bytes short_legacy = {0x27, 0x05, 0x19, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::string> args = pack_args(p, image);
  // "@short-fpga" and "@short-boot" swap in the short file for that option, "-rom" removes --rom
  // together with its value, and other strings are appended unchanged. This relies on pack_args()
  // giving an option and its value as two neighbouring arguments.
  for (const std::string& e : c.extra) {
    if (e == "@short-fpga" || e == "@short-boot") {
      std::string path = dir.path(e.substr(1) + ".bin");
      write_bytes(path, short_legacy);
      auto at = std::find(args.begin(), args.end(), e == "@short-fpga" ? "--fpga" : "--boot");
      *(at + 1) = path;
    } else if (e == "-rom") {
      auto at = std::find(args.begin(), args.end(), "--rom");
      args.erase(at, at + 2);
    } else {
      args.push_back(e);
    }
  }
  // Taken after the payloads and the short file are written, so a difference afterwards can only
  // come from the program.
  std::vector<std::string> before = dir.entries();
  Outcome r = flashupd(args);
  EXPECT_EQ(r.status, 2) << r.out;
  for (const char* part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_FALSE(exists(image));
  EXPECT_EQ(dir.entries(), before) << "a temporary file was left behind";

  // The forced run has to follow the checks above, because it may create the image that they
  // expect to be absent.
  args.push_back("--allow-invalid");
  Outcome forced = flashupd(args);
  EXPECT_EQ(forced.status, c.allow_invalid_builds_it ? 0 : 2) << forced.err;
  EXPECT_EQ(exists(image), c.allow_invalid_builds_it);
}

// The boot case has 0xE001 bytes and is reported as 0xe002, rounded up to an even size. The fpga
// case counts its header: 0x10000 - 63 + 64 = 0x10001.
INSTANTIATE_TEST_SUITE_P(
    Limits, PackRefusal,
    ::testing::Values(
        Refusal{"missing payload", 0x100, 0x100, 0x100, {"-rom"}, {"--rom"}, false},
        Refusal{
            "unreadable payload", 0x100, 0x100, 0x100, {"--info", "no-such-file"}, {"no-such-file"}, false},
        // 0x20030 + 0x140 + 0x140 + (0x3DFD10 + 64) + 16 = 0x400010, 16 bytes too far.
        Refusal{
            "code stream beyond 4 MiB", 0x3DFD10, 0x100, 0x100, {}, {"rom.bin", "0x400010", "4 MiB"}, true},
        Refusal{
            "boot payload above 0xE000", 0x100, 0x100, 0xE001, {}, {"boot.bin", "0xe002", "0xe000"}, true},
        Refusal{
            "fpga above 0x10000", 0x100, 0x10000 - 63, 0x100, {}, {"fpga.bin", "0x10001", "0x10000"}, true},
        Refusal{"fpga shorter than its header",
                0x100,
                0x100,
                0x100,
                {"@short-fpga"},
                {"short-fpga.bin", "64"},
                true},
        Refusal{"boot shorter than its header",
                0x100,
                0x100,
                0x100,
                {"@short-boot"},
                {"short-boot.bin", "64"},
                true}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      // googletest allows only letters, digits and underscores in a test name, so "fpga above
      // 0x10000" becomes fpga_above_0x10000. The names must stay different after this replacement.
      std::string n = info.param.what;
      std::replace_if(
          n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return n;
    });

TEST_F(PackTest, AcceptsPayloadsExactlyAtTheirLimits) {
  // Code stream ending exactly at 0x400000, .fpga of 0x10000 bytes, boot payload of 0xE000.
  Payloads p = write_payloads(dir, 0x100, 0x100, 0x3DFD00, 0x10000 - 64, 0xE000);
  Outcome r = flashupd(pack_args(p, image));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace clitest
