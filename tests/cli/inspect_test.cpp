// flashupd inspect: the facts of an image and of a flash dump, and a verdict
// that the updater itself bears out when the same image is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

class InspectTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");

  json inspect(const std::string& file) {
    Outcome r = flashupd({"inspect", file, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return parse_json(r.out);
  }
};

TEST_F(InspectTest, ShowsTheRoadOfOneRun) {
  ASSERT_EQ(flashupd(pack_args(write_road_payloads(dir), image)).status, 0);
  json r = inspect(image);
  EXPECT_EQ(r["kind"], "update-image");
  EXPECT_EQ(r["elf"]["class"], 32);
  EXPECT_EQ(r["elf"]["byte_order"], "little-endian");
  std::vector<uint64_t> offsets, sizes;
  for (const json& d : r["code_directory"]) {
    offsets.push_back(d["flash_offset"]);
    sizes.push_back(d["size"]);
  }
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0x20030, 0x2E660, 0x116A10, 0x26BA50}));
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0xE630, 0xE83B0, 0x155040, 0x10}));
  EXPECT_EQ(r["code_stream"]["end"], 2538080);
  EXPECT_EQ(r["code_stream"]["sectors_written"], json({9, 45}));
  EXPECT_EQ(r["code_stream"]["sectors_left_erased"], json({46, 70}));
  for (const char* p : {".uboot", ".linux", ".rom", ".fpga", ".boot"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(r["payloads"][p]["legacy"]["header_crc_ok"].get<bool>());
    EXPECT_TRUE(r["payloads"][p]["legacy"]["data_crc_ok"].get<bool>());
  }
  EXPECT_TRUE(r["payloads"][".info"]["code_ok"].get<bool>());
  EXPECT_EQ(r["boot"]["payload_size"], 0x9194);
  EXPECT_TRUE(r["verdict"]["accepted"].get<bool>());
  EXPECT_EQ(r["verdict"]["display"], "CODE OK         ");

  Outcome text = flashupd({"inspect", image});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("the updater accepts it"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0x26ba60 (2538080 bytes)"), std::string::npos) << text.out;
}

// Renames a section in the name table, so that the updater no longer finds it.
// The table is near the end of the file; the updater's own constants hold the names too.
void rename_section(const std::string& path, const char* from, const char* to) {
  Bytes b = read_bytes(path);
  std::string needle(from, std::strlen(from) + 1);
  auto at = std::find_end(b.begin(), b.end(), needle.begin(), needle.end());
  ASSERT_NE(at, b.end());
  std::memcpy(&*at, to, std::strlen(to));
  write_bytes(path, b);
}

struct Damage {
  const char* what;
  size_t rom, fpga, boot;
  const char* hide;  // section renamed away, or nullptr
  int elf_class;     // byte 4 of the header
  const char* display;
  const char* outcome;
  friend void PrintTo(const Damage& c, std::ostream* out) { *out << c.what; }
};

class InspectVerdict : public InspectTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(InspectVerdict, MatchesWhatTheUpdaterDoes) {
  const Damage& d = GetParam();
  Payloads p = write_payloads(dir, 0x400, 0x800, d.rom, d.fpga, d.boot);
  std::vector<std::string> args = pack_args(p, image);
  args.push_back("--allow-invalid");
  ASSERT_EQ(flashupd(args).status, 0);
  if (d.hide) rename_section(image, d.hide, ".zzz");
  if (d.elf_class != 1) {
    Bytes b = read_bytes(image);
    b[4] = static_cast<uint8_t>(d.elf_class);
    write_bytes(image, b);
  }
  json v = inspect(image)["verdict"];
  EXPECT_EQ(v["display"], d.display);
  EXPECT_EQ(v["accepted"].get<bool>(), std::string(d.outcome) == "returned");

  Outcome run = flashupd({"run", image, "--engine", "host", "--json"});
  json r = parse_json(run.out);
  EXPECT_EQ(r["outcome"], d.outcome);
  EXPECT_EQ(r["display"], v["display"]);
  std::string console = r["console_bytes"];
  EXPECT_NE(console.find(v["console_bytes"].get<std::string>()), std::string::npos) << console;
  if (v["then"] == "fatal alert loop") {
    EXPECT_EQ(r["outcome"], "fatal-alert");
  } else if (v["then"] == "endless wait") {
    EXPECT_EQ(r["outcome"], "wait-forever");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, InspectVerdict,
    ::testing::Values(
        Damage{"sound", 0x1000, 0x1000, 0x1000, nullptr, 1, "CODE OK         ", "returned"},
        Damage{"class_2", 0x1000, 0x1000, 0x1000, nullptr, 2, "  INVALID CODE  ", "fatal-alert"},
        Damage{"no_rom", 0x1000, 0x1000, 0x1000, ".rom", 1, "  INVALID CODE  ", "fatal-alert"},
        Damage{"no_fpga", 0x1000, 0x1000, 0x1000, ".fpga", 1, "  INVALID CODE  ", "fatal-alert"},
        Damage{"code_too_big", 0x3E0000, 0x1000, 0x1000, nullptr, 1, "  IMAGE SIZE KO ", "fatal-alert"},
        Damage{"fpga_too_big", 0x1000, 0x10000, 0x1000, nullptr, 1, "WRITING CODE    ", "wait-forever"},
        // The code stream ends at 0x221c0, in sector 9.
        Damage{"boot_too_big", 0x1000, 0x1000, 0xE001, nullptr, 1, "WRITING SECT.  9", "wait-forever"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

TEST_F(InspectTest, ACutImageIsReadAsFarAsItGoes) {
  ASSERT_EQ(flashupd(pack_args(write_payloads(dir, 0x4000, 0x4000, 0x4000, 0x1000, 0x1000), image)).status,
            0);
  Bytes b = read_bytes(image);
  b.resize(b.size() / 2);  // the section headers are gone
  write_bytes(image, b);
  json r = inspect(image);
  EXPECT_FALSE(r["warnings"].empty());
  EXPECT_FALSE(r["verdict"]["accepted"].get<bool>());
  EXPECT_EQ(r["verdict"]["display"], "  INVALID CODE  ");
  json run = parse_json(flashupd({"run", image, "--json"}).out);
  EXPECT_EQ(run["display"], "  INVALID CODE  ");
  EXPECT_EQ(run["outcome"], "fatal-alert");
}

TEST_F(InspectTest, ReadsAFlashDumpLeftByARun) {
  ASSERT_EQ(flashupd(pack_args(write_payloads(dir, 0x3000, 0x12345, 0x30000, 0x2000, 0x1001), image)).status,
            0);
  std::string flash = dir.path("flash.bin");
  ASSERT_EQ(flashupd({"run", image, "--engine", "host", "--flash", flash, "--json"}).status, 0);
  json r = inspect(flash);
  EXPECT_EQ(r["kind"], "flash-dump");
  EXPECT_FALSE(r["boot_region"]["blank"].get<bool>());
  EXPECT_EQ(r["boot_region"]["data_end"].get<uint64_t>(), 0x1001u);
  EXPECT_TRUE(r["sector7_blank"].get<bool>());
  EXPECT_EQ(r["fpga_sector"]["legacy"]["name"], "fpga.bin");
  EXPECT_TRUE(r["fpga_sector"]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_TRUE(r["code_ok"].get<bool>());
  EXPECT_TRUE(r["code_directory"]["problems"].empty());
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(r["code_directory"]["entries"][k]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_TRUE(r["code_stream"]["sectors_behind_erased"].get<bool>());
  EXPECT_TRUE(r["code_stream"]["zero_fill_ok"].get<bool>());

  // A damaged kernel and a stray word behind the code stream show up.
  Bytes b = read_bytes(flash);
  uint32_t linux_at = le32(b, 0x20000 + 12 + 8);
  b[linux_at + 0x100] ^= 0x01;
  b[0x2B0000] = 0x00;  // sector 50
  write_bytes(flash, b);
  json damaged = inspect(flash);
  EXPECT_FALSE(damaged["code_directory"]["entries"][1]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_TRUE(damaged["code_directory"]["entries"][0]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_EQ(damaged["code_stream"]["sectors_behind_not_erased"], json({50}));

  // An erased flash has no directory and no marker.
  write_bytes(flash, Bytes(0x400000, 0xFF));
  json erased = inspect(flash);
  EXPECT_TRUE(erased["code_directory"]["blank"].get<bool>());
  EXPECT_FALSE(erased["code_ok"].get<bool>());
  EXPECT_TRUE(erased["boot_region"]["blank"].get<bool>());
}

TEST_F(InspectTest, RefusesWhatIsNeitherImageNorDump) {
  write_bytes(dir.path("short.bin"), pattern(1000, 9));
  write_bytes(dir.path("big.bin"), Bytes(0x400001, 0xFF));
  write_bytes(dir.path("empty.bin"), {});
  struct Case {
    std::string file;
    const char* message;
  };
  for (const Case& c :
       {Case{dir.path("short.bin"), "neither an update image"}, Case{dir.path("big.bin"), "exactly 4194304"},
        Case{dir.path("empty.bin"), "neither"}, Case{dir.path("missing.bin"), "cannot read"}}) {
    SCOPED_TRACE(c.file);
    Outcome r = flashupd({"inspect", c.file});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace clitest
