// Damaged images through inspect and through run on both engines: inspect's
// verdict is the updater's own dry run, so it must end as the run ends, with the
// same display and the same last console line. An image without ARM code runs on
// the host engine only; what the board's loader cannot place is refused by all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

// Overwrites four bytes in place, low byte first whatever the host's byte order: 0x7D004 is stored
// as 04 D0 07 00. It never grows the vector, so at + 3 must already lie inside it.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The shift binds tighter than the or, and both bytes are widened to int first, so 0x34 0x12 gives
// 0x1234. Byte at + 1 must exist.
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The section header of the named section in a little-endian image as pack writes it.
size_t section_header(const Bytes& b, const char* name) {
  // These are the ELF32 header's fields: the section table's offset at 32, its entry count at 48
  // and the index of the section holding the names at 50. The result is a file offset to a 40-byte
  // header, to which callers add 16 for the section's data offset or 20 for its size.
  uint32_t shoff = le32(b, 32);
  uint16_t count = le16(b, 48), names = le16(b, 50);
  uint32_t names_at = le32(b, shoff + 40u * names + 16);
  for (uint16_t i = 0; i < count; ++i) {
    size_t h = shoff + 40u * i;
    // A header's first word is its name's offset in the string table, not the name itself. strcmp
    // compares up to the terminating zero, so .rom cannot match a longer name that starts the
    // same.
    if (std::strcmp(reinterpret_cast<const char*>(b.data() + names_at + le32(b, h)), name) == 0) return h;
  }
  // Throwing makes the test fail if pack ever stops writing a section; a returned default would
  // let a damage function patch unrelated bytes.
  throw std::runtime_error(std::string("no section ") + name);
}

// Program header fields: the headers follow the 52-byte ELF header.
constexpr size_t kPhdr0 = 52, kPhdr1 = 84;
// Offsets inside one 32-byte ELF32 program header, which is why the second header starts at 52 +
// 32 = 84. A field's place is the sum of both parts: kPhdr1 + kMemsz is byte 104.
constexpr size_t kFlags = 24, kMemsz = 20;

// The last line the console sent, without its line ends.
std::string last_line(const std::string& console) {
  // Trailing line ends go first, or the last line would always come out empty. For "A\r\nB\r\n"
  // end is 3, the B; the nearest line end before it is at 2, so start becomes 3 and the result is
  // "B".
  size_t end = console.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = console.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return console.substr(start, end + 1 - start);
}

// One row of the table: how the image is packed, what is then changed in its bytes, and what
// inspect and both engines must report. A row can do its damage through payload sizes or pack
// arguments alone.
struct DamagedImage {
  const char* what;
  size_t rom, fpga, boot;         // payload data sizes
  std::vector<std::string> pack;  // more pack arguments
  // Called on the finished file's bytes and free to resize them; nullptr leaves the file as pack
  // wrote it.
  std::function<void(Bytes&)> damage;
  const char* outcome;  // the verdict and the runs: a run outcome, or "refused"
  // Compared exactly, so the padding blanks to 16 characters count.
  const char* display;  // nullptr: not looked at
  // Independent of the outcome: a refused image may still carry ARM code, and one without it may
  // return on the host engine.
  bool arm_code;        // the ARM engine can run it
  friend void PrintTo(const DamagedImage& c, std::ostream* out) { *out << c.what; }
};

// The scratch directory is a member, so each row gets a fresh one and no image is left over from
// another.
class DamagedImages : public ::testing::TestWithParam<DamagedImage> {
 protected:
  ScratchDir dir;
};

TEST_P(DamagedImages, InspectSaysWhatBothEnginesDo) {
  const DamagedImage& c = GetParam();
  std::string image = dir.path("update.elf");
  std::vector<std::string> args = pack_args(write_payloads(dir, 0x400, 0x800, c.rom, c.fpga, c.boot), image);
  // Passed for every row, because the oversized payloads must also be packed with status 0 before
  // there is anything to inspect.
  args.push_back("--allow-invalid");
  args.insert(args.end(), c.pack.begin(), c.pack.end());
  Outcome packed = flashupd(args);
  ASSERT_EQ(packed.status, 0) << packed.err;
  if (c.damage) {
    Bytes b = read_bytes(image);
    c.damage(b);
    write_bytes(image, b);
  }

  // The JSON is parsed whatever the exit status, since a bad verdict exits with 1 and still has to
  // print its report.
  Outcome inspected = flashupd({"inspect", image, "--json"});
  json report = parse_json(inspected.out);
  const json& v = report["verdict"];
  EXPECT_EQ(v["outcome"], c.outcome) << v;
  // Returning is not enough to complete: packed_without_updater returns on the host engine, but
  // has no ARM code, so completes is false and inspect exits with 1.
  bool completes = std::string(c.outcome) == "returned" && c.arm_code;
  EXPECT_EQ(v["completes"].get<bool>(), completes);
  EXPECT_EQ(inspected.status, completes ? 0 : 1) << inspected.err;
  EXPECT_EQ(report["elf"]["arm_code_at_0x700000"].get<bool>(), c.arm_code);
  // Rows with nullptr leave the text open here; the loop below still holds each run's display
  // against the verdict's.
  if (c.display) {
    EXPECT_EQ(v["display"], c.display);
  }

  for (const char* engine : {"host", "arm"}) {
    SCOPED_TRACE(engine);
    Outcome r = flashupd({"run", image, "--engine", engine, "--json"});
    // A refused image runs on neither engine; one without ARM code runs on the host only. For
    // class_64 that means a host run compared in full and an arm run that must exit with 2.
    bool runs = v["outcome"] != "refused" && (c.arm_code || std::string(engine) == "host");
    if (!runs) {
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_TRUE(r.out.empty()) << r.out;
      if (v["outcome"] == "refused") {
        // Both name the same refusal of the board's loader.
        std::string why = v["refusal"];
        // Only the text from this phrase on is shared by both commands, so what inspect puts
        // before it is dropped. If the phrase is missing, substr throws and the test fails.
        why = why.substr(why.find("cannot be given"));
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err << v;
      } else {
        EXPECT_NE(r.err.find("carries no ARM code"), std::string::npos) << r.err;
      }
      continue;
    }
    // Status 2 comes with no JSON on standard output, so the test stops here instead of parsing
    // nothing. Status 0 and 1 both go on, as a run that ends in an alert still reports.
    ASSERT_NE(r.status, 2) << r.err;
    json j = parse_json(r.out);
    EXPECT_EQ(j["engine"], engine);
    // The runs are compared with inspect's verdict rather than the table, which also covers what
    // no row spells out: the last console line and what was written.
    EXPECT_EQ(j["outcome"], v["outcome"]);
    EXPECT_EQ(j["display"], v["display"]);
    EXPECT_EQ(last_line(j["console_bytes"]), v["console_last_line"]);
    EXPECT_EQ(j["written"], v["written"]);
  }
}

// The raw offsets in the rows are ELF header fields: 4 is the class, 5 the byte order, 32 the
// section table's offset, 42 the size of a program header entry (33 instead of 32). Each row's
// first string becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedImages,
    ::testing::Values(
        DamagedImage{"sound", 0x1000, 0x1000, 0x1000, {}, nullptr, "returned", "CODE OK         ", true},
        DamagedImage{"section_headers_at_0",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { put32(b, 32, 0); },
                     "bus-error",
                     nullptr,
                     true},
        DamagedImage{"section_headers_outside_the_ram",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { put32(b, 32, 0x7FFFFFF0); },
                     "bus-error",
                     nullptr,
                     true},
        DamagedImage{"byte_order_flipped",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { b[5] = 2; },
                     "bus-error",
                     nullptr,
                     false},
        DamagedImage{"class_64",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { b[4] = 2; },
                     "fatal-alert",
                     "  INVALID CODE  ",
                     false},
        DamagedImage{"execute_flag_cleared",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     // The board's loader copies the segment and calls it whatever its flags say.
                     [](Bytes& b) { put32(b, kPhdr0 + kFlags, 4); },
                     "returned",
                     "CODE OK         ",
                     true},
        DamagedImage{"program_headers_unreadable",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { b[42] = 33; },
                     "returned",
                     "CODE OK         ",
                     false},
        DamagedImage{"packed_without_updater",
                     0x1000,
                     0x1000,
                     0x1000,
                     {"--no-updater"},
                     nullptr,
                     "returned",
                     "CODE OK         ",
                     false},
        DamagedImage{"data_reaching_into_the_arena",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { put32(b, kPhdr1 + kMemsz, 0x7D004); },
                     "refused",
                     nullptr,
                     true},
        DamagedImage{"cut_to_116_bytes",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { b.resize(116); },
                     "refused",
                     nullptr,
                     false},
        DamagedImage{"an_88_byte_program_over_the_arena",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) {
                       // 88 bytes hold the 52-byte ELF header, one 32-byte program header and 4
                       // bytes more.
                       b.resize(88);
                       b[44] = 1;  // one program header
                       // File offset 0 and file size 88 make the segment the whole file, headers
                       // included, while its memory size claims 0x80004 bytes. The load address
                       // stays as pack wrote it.
                       put32(b, kPhdr0 + 4, 0);
                       put32(b, kPhdr0 + 16, 88);
                       put32(b, kPhdr0 + kMemsz, 0x80004);
                     },
                     "refused",
                     nullptr,
                     true},
        DamagedImage{"rom_size_past_the_file",
                     0x6000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { put32(b, section_header(b, ".rom") + 20, 0x300000); },
                     "fatal-alert",
                     "  INVALID CODE  ",
                     true},
        DamagedImage{"fpga_offset_outside_the_ram",
                     0x1000,
                     0x1000,
                     0x1000,
                     {},
                     [](Bytes& b) { put32(b, section_header(b, ".fpga") + 16, 0x7FFFFFF0); },
                     "fatal-alert",
                     "  INVALID CODE  ",
                     true},
        DamagedImage{
            "no_rom",
            0x1000,
            0x1000,
            0x1000,
            {},
            [](Bytes& b) {
              // The name's place is the string table's data offset plus the .rom header's name
              // offset; + 1 skips the dot, so the section is now called ".zom". Its header and
              // data stay intact, and only a lookup by name misses it.
              b[le32(b, section_header(b, ".shstrtab") + 16) + le32(b, section_header(b, ".rom")) + 1] = 'z';
            },
            "fatal-alert",
            "  INVALID CODE  ",
            true},
        DamagedImage{
            "code_too_big", 0x3E0000, 0x1000, 0x1000, {}, nullptr, "fatal-alert", "  IMAGE SIZE KO ", true},
        DamagedImage{
            "fpga_too_big", 0x1000, 0x10000, 0x1000, {}, nullptr, "wait-forever", "WRITING CODE    ", true},
        DamagedImage{
            "boot_too_big", 0x1000, 0x1000, 0xE001, {}, nullptr, "wait-forever", "WRITING SECT.  9", true}),
    [](const ::testing::TestParamInfo<DamagedImage>& info) { return std::string(info.param.what); });

// An empty file is no image and no dump; run gives it to the board, where only
// the host engine has an updater to refuse it, and inspect's verdict says so.
TEST(DamagedFiles, AnEmptyFileRunsOnTheHostEngineOnly) {
  ScratchDir dir;
  std::string empty = dir.path("empty.elf");
  write_bytes(empty, {});
  Outcome inspected = flashupd({"inspect", empty, "--json"});
  EXPECT_EQ(inspected.status, 1) << inspected.err;
  EXPECT_EQ(parse_json(inspected.out)["verdict"]["outcome"], "fatal-alert");
  // No engine is named, so flashupd chooses the host itself and gives its reason in engine_reason.
  // The run does take place: status 1 with a JSON report, not the 2 of a refusal.
  Outcome host = flashupd({"run", empty, "--json"});
  EXPECT_EQ(host.status, 1) << host.err;
  json j = parse_json(host.out);
  EXPECT_EQ(j["engine"], "host");
  EXPECT_EQ(j["outcome"], "fatal-alert");
  EXPECT_EQ(j["display"], "  INVALID CODE  ");
  EXPECT_NE(j["engine_reason"].get<std::string>().find("the file is empty"), std::string::npos) << j;
  // Asking for arm outright must not fall back to the host.
  Outcome arm = flashupd({"run", empty, "--engine", "arm"});
  EXPECT_EQ(arm.status, 2);
  EXPECT_NE(arm.err.find("carries no ARM code"), std::string::npos) << arm.err;
}

}  // namespace
}  // namespace clitest
