// The board RAM block: zeros at the start of every run it serves, and a clear
// refusal when the system has no room for the bus it spans.
#include "sim/ram_block.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using sim::RamBlock;

TEST(RamBlock, ClearGivesZerosBackOnBothReaches) {
  for (RamBlock::Reach reach : {RamBlock::Reach::kRamOnly, RamBlock::Reach::kBusWindow}) {
    RamBlock ram(1u << 20, reach);
    std::memset(ram.data() + 4096, 0xA5, 3 * 4096 + 7);
    ram[ram.size() - 1] = 1;
    ram.clear();
    for (size_t i = 0; i < ram.size(); i += 509) ASSERT_EQ(ram[i], 0) << "byte " << i;
    EXPECT_EQ(ram[ram.size() - 1], 0);
    EXPECT_EQ(ram.reach(), reach);
  }
}

// The address space the process maps now, in bytes.
size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// In a child whose address space is held to what it maps now and 1 GiB more, the
// bus window cannot be reserved and says so; the RAM on its own still fits.
TEST(RamBlock, WithoutRoomForTheBusTheErrorSaysWhy) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mapped_bytes() + (size_t{1} << 30);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    try {
      RamBlock ram(64u << 20, RamBlock::Reach::kRamOnly);
    } catch (...) {
      _exit(11);
    }
    try {
      RamBlock window(64u << 20, RamBlock::Reach::kBusWindow);
      _exit(12);
    } catch (const std::runtime_error& e) {
      _exit(std::string(e.what()).find("ulimit -v") != std::string::npos ? 0 : 13);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: RAM alone refused, 12: window made, 13: text";
}

}  // namespace
