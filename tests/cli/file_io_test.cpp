// Input files whose size is not known in advance (the kernel's files say 0 and
// hold more): read to their end, up to the limit and not a byte more.
#include "cli/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli/cli_error.h"
#include "cli_harness.h"

namespace clitest {
namespace {

// What this process's environment file holds, read by the standard library.
Bytes environment_bytes() {
  // Reads until end of file without asking for a size, and the buffer iterators keep whitespace
  // and zero bytes as they are.
  std::ifstream in("/proc/self/environ", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReadInput, ReadsAFileOfUnknownSizeToItsEndAndRefusesOneByteOverTheLimit) {
  Bytes expected = environment_bytes();
  ASSERT_GT(expected.size(), 0u);
  // Guards the premise: with a real size reported, the checks below would no longer exercise the
  // unknown-size case.
  EXPECT_EQ(flashupd::input_size("/proc/self/environ"), 0u) << "the kernel gives this file a size now";

  // The limit equals the content's length, so it is inclusive; one less must throw.
  EXPECT_EQ(flashupd::read_input("/proc/self/environ", expected.size(), "the test's limit"), expected);
  try {
    flashupd::read_input("/proc/self/environ", expected.size() - 1, "the test's limit");
    // Reached only if nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE() << "one byte over the limit was read";
  } catch (const flashupd::CliError& e) {
    EXPECT_EQ(std::string(e.what()), "/proc/self/environ: holds more than the test's limit (" +
                                         std::to_string(expected.size() - 1) + " bytes)");
    EXPECT_EQ(e.status(), 2);
  }
}

TEST(ReadInput, PacksAPayloadOfUnknownSizeWhole) {
  ScratchDir dir;
  Payloads p = write_payloads(dir, 100, 100, 100, 100, 100);
  std::string image = dir.path("update.elf");
  // The argument after --rom is then replaced by the environment file, so pack_args must put the
  // ROM's path right behind that option.
  std::vector<std::string> args = pack_args(p, image);
  *(std::find(args.begin(), args.end(), "--rom") + 1) = "/proc/self/environ";
  // flashupd opens /proc/self/environ itself, so it reads its own environment, where this entry
  // was added.
  const std::string mark = "PAYLOAD_OF_UNKNOWN_SIZE=read-to-the-end";
  Outcome r = flashupd(args, {mark});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<SectionHeader> s = readelf_sections(image);
  auto rom = *std::find_if(s.begin(), s.end(), [](const SectionHeader& h) { return h.name == ".rom"; });
  Bytes file = read_bytes(image);
  // The section's size includes the 64-byte header, so the payload runs from offset + 64 to offset
  // + size.
  std::string data(file.begin() + rom.offset + 64, file.begin() + rom.offset + rom.size);
  // Entries there end in a zero byte; finding it too shows the value was not cut short.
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
  // The message must give the count of bytes read, not the 0 the kernel reports.
  EXPECT_EQ(r.err.find("this one 0\n"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.path("out.bin")));
}

}  // namespace
}  // namespace clitest
