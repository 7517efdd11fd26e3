// Input files whose size is not known in advance (the kernel's files say 0 and
// hold more): read to their end, up to the limit and not a byte more.
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/cli_error.h"

namespace flashupd {
namespace {

// What this process's environment file holds, read by the standard library.
Bytes environment_bytes() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReadInput, ReadsAFileOfUnknownSizeToItsEndAndRefusesOneByteOverTheLimit) {
  Bytes expected = environment_bytes();
  ASSERT_GT(expected.size(), 0u);
  EXPECT_EQ(input_size("/proc/self/environ"), 0u) << "the kernel gives this file a size now";

  EXPECT_EQ(read_input("/proc/self/environ", expected.size(), "the test's limit"), expected);
  try {
    read_input("/proc/self/environ", expected.size() - 1, "the test's limit");
    ADD_FAILURE() << "one byte over the limit was read";
  } catch (const CliError& e) {
    EXPECT_EQ(std::string(e.what()), "/proc/self/environ: holds more than the test's limit (" +
                                         std::to_string(expected.size() - 1) + " bytes)");
    EXPECT_EQ(e.status(), 2);
  }
}

}  // namespace
}  // namespace flashupd
