// flashupd inspect: the facts of an image and of a flash dump, and a verdict
// that the updater itself bears out when the same image is run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

// Feeds images from flashupd pack, and flash files left by flashupd run, to flashupd inspect and
// checks the facts and the verdict it reports. A test writes its input into the scratch directory,
// then inspect() runs the program, checks the exit status and parses the JSON. The expected
// numbers follow from the payload sizes. Refused input is checked on standard error instead, since
// standard output stays empty.
class InspectTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Members are initialised in the order of their declaration, so dir has to stand above this
  // line.
  std::string image = dir.path("update.elf");

  // status: 0 when the update would complete, 1 when the updater stops the image.
  json inspect(const std::string& file, int status = 0) {
    Outcome r = flashupd({"inspect", file, "--json"});
    // ASSERT_EQ would not compile here, because it returns without a value from a function that
    // returns json.
    EXPECT_EQ(r.status, status) << r.err;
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
  // Four 12-byte directory entries at 0x20000 put the first payload at 0x20030, and each offset is
  // the one before plus its size: 0x20030 + 0xE630 = 0x2E660. Sizes are rounded up to 16, so the
  // kernel's 0xE83A8 bytes take 0xE83B0.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0x20030, 0x2E660, 0x116A10, 0x26BA50}));
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0xE630, 0xE83B0, 0x155040, 0x10}));
  EXPECT_EQ(r["code_stream"]["end"], 2538080);
  // Sector 9 starts at 0x20000 and sectors are 64 KiB from there on, so the end at 0x26BA60 lies
  // 36 sectors further, in sector 45.
  EXPECT_EQ(r["code_stream"]["sectors_written"], json({9, 45}));
  EXPECT_EQ(r["code_stream"]["sectors_left_erased"], json({46, 70}));
  for (const char* p : {".uboot", ".linux", ".rom", ".fpga", ".boot"}) {
    SCOPED_TRACE(p);
    // A key that is absent reads as null, and get<bool>() throws on null, so a renamed field fails
    // the test.
    EXPECT_TRUE(r["payloads"][p]["legacy"]["header_crc_ok"].get<bool>());
    EXPECT_TRUE(r["payloads"][p]["legacy"]["data_crc_ok"].get<bool>());
  }
  EXPECT_TRUE(r["payloads"][".info"]["code_ok"].get<bool>());
  EXPECT_EQ(r["boot"]["payload_size"], 0x9194);
  EXPECT_TRUE(r["elf"]["arm_code_at_0x700000"].get<bool>());
  // The verdict is the updater's own run: the road of one run on an erased flash.
  const json& v = r["verdict"];
  EXPECT_TRUE(v["completes"].get<bool>());
  EXPECT_EQ(v["outcome"], "returned");
  EXPECT_EQ(v["console_last_line"], "CODE OK");
  EXPECT_EQ(v["display"], "CODE OK         ");
  EXPECT_TRUE(v["erased"].empty());
  std::vector<int> written = v["written"];
  EXPECT_EQ(written.front(), 8);
  EXPECT_EQ(written.size(), 1u + 37 + 7);  // FPGA sector, code sectors 9 to 45, boot region

  // From a flash that already holds the same update, the FPGA sector and the boot
  // region are left alone.
  std::string flash = dir.path("flash.bin");
  ASSERT_EQ(flashupd({"run", image, "--engine", "host", "--flash", flash, "--json"}).status, 0);
  Outcome again = flashupd({"inspect", image, "--flash", flash, "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  // The code sectors are written again although they already hold the same bytes, which leaves 45
  // - 1 - 7 = 37 sectors.
  std::vector<int> rewritten = parse_json(again.out)["verdict"]["written"];
  EXPECT_EQ(rewritten.front(), 9);
  EXPECT_EQ(rewritten.size(), 37u);

  Outcome text = flashupd({"inspect", image});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("the update would complete"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0x26ba60 (2538080 bytes)"), std::string::npos) << text.out;
}

TEST_F(InspectTest, ACutImageIsReadAsFarAsItGoes) {
  ASSERT_EQ(flashupd(pack_args(write_payloads(dir, 0x4000, 0x4000, 0x4000, 0x1000, 0x1000), image)).status,
            0);
  Bytes b = read_bytes(image);
  b.resize(b.size() / 2);  // the section headers are gone
  write_bytes(image, b);
  json r = inspect(image, 1);
  EXPECT_FALSE(r["warnings"].empty());
  EXPECT_FALSE(r["verdict"]["completes"].get<bool>());
  EXPECT_EQ(r["verdict"]["outcome"], "fatal-alert");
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
  EXPECT_TRUE(r["problems"].empty()) << r["problems"];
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
  json damaged = inspect(flash, 1);
  EXPECT_FALSE(damaged["code_directory"]["entries"][1]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_TRUE(damaged["code_directory"]["entries"][0]["legacy"]["data_crc_ok"].get<bool>());
  EXPECT_EQ(damaged["code_stream"]["sectors_behind_not_erased"], json({50}));
  EXPECT_EQ(damaged["problems"], json({"slot 1 (.linux): data CRC does not match",
                                       "sectors behind the code stream not erased: 50"}));
  Outcome text = flashupd({"inspect", flash});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("  problem: slot 1 (.linux): data CRC does not match\n"), std::string::npos)
      << text.out;

  // An erased flash has no directory and no marker: no update a board would start.
  write_bytes(flash, Bytes(0x400000, 0xFF));
  json erased = inspect(flash, 1);
  EXPECT_TRUE(erased["code_directory"]["blank"].get<bool>());
  EXPECT_FALSE(erased["code_ok"].get<bool>());
  EXPECT_TRUE(erased["boot_region"]["blank"].get<bool>());
  EXPECT_EQ(erased["problems"], json({"the code directory at 0x20000 is erased: the flash holds no code"}));
}

// The board's loader places the image where --load-address says, as run does:
// over what the updater writes it refuses; elsewhere the verdict is the run's there.
TEST_F(InspectTest, PlacesTheImageWhereTheLoadAddressSays) {
  ASSERT_EQ(pack_small_image(dir, image).status, 0);
  struct Case {
    const char* address;
    const char* message;
  };
  for (const Case& c :
       {Case{"0x700000", "would cover the image's loadable segment 0 (0x700000, "},
        Case{"0x770000", "would cover the loader's stack and the updater's work memory arena"},
        Case{"0x03FF0000", "do not fit"}}) {
    SCOPED_TRACE(c.address);
    Outcome r = flashupd({"inspect", image, "--load-address", c.address, "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    Outcome run = flashupd({"run", image, "--load-address", c.address, "--flash-out", dir.path("f.bin")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  json elsewhere = parse_json(flashupd({"inspect", image, "--load-address", "0x02000000", "--json"}).out);
  EXPECT_TRUE(elsewhere["verdict"]["completes"].get<bool>()) << elsewhere["verdict"];
}

// A flash file run refuses gets no verdict from inspect either: it is bad input,
// not the board's loader refusing the image.
TEST_F(InspectTest, RefusesAFlashFileRunRefuses) {
  ASSERT_EQ(pack_small_image(dir, image).status, 0);
  std::string flash = dir.path("flash.bin");
  write_bytes(flash, Bytes(0x3FFFFF, 0xFF));
  Outcome r = flashupd({"inspect", image, "--flash", flash, "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("exactly 4194304"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(flash), Bytes(0x3FFFFF, 0xFF));
}

// A payload over its limit is named among the problems, beside the dry run's end.
TEST_F(InspectTest, NamesAPayloadOverItsLimit) {
  struct Case {
    size_t fpga, boot;
    const char* problem;
  };
  for (const Case& c : {Case{0x10000, 0x1000, ".fpga: 0x10040 bytes, over its limit of 0x10000"},
                        Case{0x800, 0xE001, "boot payload: 0xe002 bytes, over its limit of 0xe000"}}) {
    SCOPED_TRACE(c.problem);
    std::vector<std::string> args =
        pack_args(write_payloads(dir, 0x400, 0x800, 0x1000, c.fpga, c.boot), image);
    args.push_back("--allow-invalid");
    ASSERT_EQ(flashupd(args).status, 0);
    json r = inspect(image, 1);
    ASSERT_EQ(r["problems"].size(), 2u) << r["problems"];
    EXPECT_EQ(r["problems"][0], c.problem);
    EXPECT_EQ(
        r["problems"][1].get<std::string>().rfind("the update would not complete: the updater's dry run "
                                                  "ends wait-forever",
                                                  0),
        0u)
        << r["problems"][1];
  }
}

// Whatever file run places gets a verdict (the updater copes with it on the host
// engine); only what run refuses is refused.
TEST_F(InspectTest, GivesAVerdictOnEveryFileRunPlaces) {
  write_bytes(dir.path("short.bin"), pattern(1000, 9));
  write_bytes(dir.path("big.bin"), Bytes(0x400001, 0xFF));
  write_bytes(dir.path("empty.bin"), {});
  for (const char* name : {"short.bin", "big.bin", "empty.bin"}) {
    SCOPED_TRACE(name);
    json r = inspect(dir.path(name), 1);
    EXPECT_EQ(r["kind"], "update-image");
    Outcome run = flashupd({"run", dir.path(name), "--json"});
    ASSERT_NE(run.status, 2) << run.err;
    EXPECT_EQ(r["verdict"]["outcome"], parse_json(run.out)["outcome"]);
    EXPECT_EQ(r["verdict"]["display"], "  INVALID CODE  ");
    EXPECT_FALSE(r["problems"].empty());
  }
  Outcome missing = flashupd({"inspect", dir.path("missing.bin")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(dir.path("missing.bin")), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace clitest
