// Input files whose size is not known in advance (the kernel's files say 0 and
// hold more), given to pack and run: read to their end, each taken as it holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_harness.h"

namespace clitest {
namespace {

TEST(ReadInput, PacksAPayloadOfUnknownSizeWhole) {
  ScratchDir dir;
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  std::string image = dir.path("update.elf");
  std::vector<std::string> args = pack_args(p, image);
  *(std::find(args.begin(), args.end(), "--rom") + 1) = "/proc/self/environ";
  const std::string mark = "PAYLOAD_OF_UNKNOWN_SIZE=read-to-the-end";
  Outcome r = flashupd(args, {mark});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<SectionHeader> s = readelf_sections(image);
  auto rom = *std::find_if(s.begin(), s.end(), [](const SectionHeader& h) { return h.name == ".rom"; });
  Bytes file = read_bytes(image);
  std::string data(file.begin() + rom.offset + 64, file.begin() + rom.offset + rom.size);
  EXPECT_NE(data.find(mark + '\0'), std::string::npos)
      << "the .rom payload holds " << data.size() << " bytes";
}

TEST(ReadInput, GivesAFlashFileOfUnknownSizeTheSizeItHolds) {
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  ASSERT_EQ(pack_small_image(dir, image).status, 0);
  Outcome r = flashupd({"run", image, "--flash", "/proc/self/environ", "--flash-out", dir.path("out.bin")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/proc/self/environ: a flash file holds exactly 4194304 bytes, this one "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("this one 0\n"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.path("out.bin")));
}

}  // namespace
}  // namespace clitest
