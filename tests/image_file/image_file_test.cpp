// The image formats as a library: the legacy header's checks, and an image packed
// without the program reported with the dry run the caller gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "image_file/inspect_image.h"
#include "image_file/legacy_header.h"
#include "image_file/pack.h"

namespace flashupd {
namespace {

// Each byte is seed + 7i cut to its low 8 bits, so seed 3 gives 3, 10, 17 and so on. As 7 is odd,
// a run of 256 bytes holds no value twice, and another seed starts the cycle elsewhere.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST(LegacyHeader, HoldsAsWrittenAndNamesWhatADamagedCopyBreaks) {
  const Bytes data = pattern(300, 3);
  Bytes image =
      wrap_legacy(data, "rootfs", 1234, legacy::kOsLinux, legacy::kArchArm, legacy::kTypeFilesystem);
  ASSERT_EQ(image.size(), data.size() + 64);
  EXPECT_TRUE(is_legacy_image(image));
  auto sound = check_legacy(image.data(), image.size());
  ASSERT_TRUE(sound);
  EXPECT_TRUE(sound->magic_ok && sound->header_crc_ok && sound->size_matches && sound->data_crc_ok);
  EXPECT_EQ(sound->fields.name, "rootfs");
  EXPECT_EQ(sound->fields.size, 300u);
  EXPECT_EQ(sound->fields.time, 1234u);

  // The hit lands on byte 150 of the data, past the 64-byte header. The header's checksum must
  // therefore still hold while the data's checksum breaks, which tells the two checks apart.
  Bytes data_hit = image;
  data_hit[64 + 150] ^= 0x01;
  auto hit = check_legacy(data_hit.data(), data_hit.size());
  EXPECT_TRUE(hit->header_crc_ok);
  EXPECT_FALSE(hit->data_crc_ok);

  // With one byte cut off, the header still gives 300 bytes but only 299 follow it. A buffer of 63
  // bytes is shorter than the header itself, so there is no result at all instead of one with
  // failed checks.
  auto torn = check_legacy(image.data(), image.size() - 1);
  EXPECT_FALSE(torn->size_fits);
  EXPECT_FALSE(check_legacy(image.data(), 63));
}

class PackedWithoutCode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("image_file_test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(PackedWithoutCode, IsReportedWithTheCallersDryRunInItsPlace) {
  PackOptions o;
  o.uboot = write("uboot.bin", pattern(200, 1));
  o.linux_kernel = write("linux.bin", pattern(300, 2));
  o.rom = write("rom.bin", pattern(400, 3));
  o.fpga = write("fpga.bin", pattern(500, 4));
  o.no_updater = true;
  o.out = (dir_ / "update.elf").string();
  // The test opens the output itself and passes the descriptor in. It also closes it, before the
  // file is measured and read back.
  const int fd = ::open(o.out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const PackedImage packed = write_update_image(o, 0, "", fd);
  ::close(fd);
  EXPECT_FALSE(packed.has_code);
  EXPECT_EQ(packed.size, std::filesystem::file_size(o.out));

  const Bytes file = read_input(o.out, 1 << 24, "the test's limit");
  int calls = 0;
  Json given_elf;
  // The callback stands in for the dry run: it keeps the ELF description it is given, adds one
  // problem and returns a verdict that no real run gives, so each can be recognised in the report.
  Json report = image_report("update.elf", file, [&](const Json& elf, std::string* problem) {
    ++calls;
    given_elf = elf;
    *problem = "the dry run's problem";
    return Json{{"outcome", "given"}};
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(given_elf, report["elf"]);
  EXPECT_EQ(report["verdict"], (Json{{"outcome", "given"}}));
  // The report lists one section fewer than the file has section headers.
  EXPECT_EQ(report["sections"].size() + 1, packed.section_headers);
  for (const char* name : {".uboot", ".linux", ".rom", ".fpga"}) {
    ASSERT_TRUE(report["payloads"].contains(name)) << name;
    // The inputs were bare patterns with no legacy header, so finding one here shows that packing
    // wrapped them.
    EXPECT_TRUE(report["payloads"][name]["legacy"]["data_crc_ok"].get<bool>()) << name;
  }
  const Json& problems = report["problems"];
  // Only the ends of the list are fixed: the missing code comes first and the callback's problem
  // last. Other problems may stand between them.
  ASSERT_GE(problems.size(), 2u);
  EXPECT_NE(problems.front().get<std::string>().find("no ARM code at 0x700000"), std::string::npos)
      << problems.front();
  EXPECT_EQ(problems.back(), "the dry run's problem");
}

}  // namespace
}  // namespace flashupd
