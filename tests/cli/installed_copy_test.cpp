// An installed copy of flashupd (the build tree installed into a scratch prefix)
// loads its CPU modules from its own prefix, never from the build tree, which is
// still there beside it with its own modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "cli_harness.h"

namespace clitest {
namespace {

class InstalledCopy : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string prefix = dir.path("usr");
  std::string modules = prefix + "/bin/../lib/flashupd";
  std::string image = dir.path("update.elf");
  std::string mark = dir.path("mark");

  void SetUp() override {
    Outcome in = run_program({"cmake", "--install", FLASHUPD_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(in.status, 0) << in.out << in.err;
    ASSERT_EQ(pack_small_image(dir, image).status, 0);
  }
  // The update on the arm engine by the installed program, with the dynamic
  // linker reporting every file it loads on standard error.
  Outcome run_installed(const char* cpu) {
    return run_program({prefix + "/bin/flashupd", "run", image, "--engine", "arm", "--cpu", cpu, "--json"},
                       {"LD_DEBUG=files", "FLASHUPD_TEST_MARK=" + mark});
  }
};

// The files the dynamic linker loaded whose name holds the text.
std::set<std::string> loaded_files(const std::string& ld_debug, const std::string& text) {
  std::set<std::string> files;
  std::regex file("file=([^ ]+) +\\[");
  for (std::sregex_iterator m(ld_debug.begin(), ld_debug.end(), file), end; m != end; ++m)
    if ((*m)[1].str().find(text) != std::string::npos) files.insert((*m)[1].str());
  return files;
}

TEST_F(InstalledCopy, RunsEachCpuWithTheModuleOfItsOwnPrefix) {
  for (const char* cpu : {"dynarmic", "unicorn"}) {
    Outcome r = run_installed(cpu);
    ASSERT_EQ(r.status, 0) << cpu << ": " << r.err;
    EXPECT_EQ(parse_json(r.out)["outcome"], "returned") << cpu;
    std::set<std::string> want = {modules + "/libflashupd-cpu-" + cpu + ".so"};
    EXPECT_EQ(loaded_files(r.err, "libflashupd-cpu-"), want) << cpu;
  }
}

// What the prefix holds in the dynarmic module's place, and what the run must say.
struct PrefixModule {
  const char* name;
  bool stub;  // the stub module, else nothing
  // The refusal holds these around the prefix's module directory.
  const char* before;
  const char* after;
};

class InstalledCopyWithoutItsModule : public InstalledCopy,
                                      public ::testing::WithParamInterface<PrefixModule> {};

TEST_P(InstalledCopyWithoutItsModule, RefusesTheRunRatherThanTakeTheBuildTreesModule) {
  std::string installed = modules + "/libflashupd-cpu-dynarmic.so";
  std::filesystem::remove(installed);
  if (GetParam().stub) std::filesystem::copy_file(FLASHUPD_STUB_CPU_MODULE, installed);
  Outcome r = run_installed("dynarmic");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find(GetParam().before + modules + GetParam().after), std::string::npos) << r.err;
  EXPECT_EQ(exists(mark), GetParam().stub) << "whether the stub in the prefix was loaded";
  EXPECT_EQ(loaded_files(r.err, FLASHUPD_BUILD_DIR), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledCopyWithoutItsModule,
    ::testing::Values(PrefixModule{"stub", true, "", "/libflashupd-cpu-dynarmic.so: not a CPU module"},
                      // Only the prefix is searched.
                      PrefixModule{"removed", false,
                                   "CPU is not installed (no libflashupd-cpu-dynarmic.so in ", ")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Debug information names the sources and the build (the package strips it);
// what the program and its modules keep to run names no path of the build tree.
TEST_F(InstalledCopy, NamesNoPathOfTheBuildTreeOnceStripped) {
  std::vector<std::string> files = {prefix + "/bin/flashupd"};
  for (const auto& entry : std::filesystem::directory_iterator(prefix + "/lib/flashupd"))
    files.push_back(entry.path().string());
  ASSERT_GE(files.size(), 3u);
  for (const std::string& file : files) {
    std::string stripped = dir.path("stripped");
    ASSERT_EQ(run_program({"objcopy", "--strip-debug", file, stripped}).status, 0) << file;
    Outcome s = run_program({"strings", "-a", stripped});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out.find(FLASHUPD_BUILD_DIR), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace clitest
