// What loading the dynarmic CPU brings into the process: libdynarmic links LLVM
// for a debugging disassembler only, and the stand-in beside the module must be
// what the dynamic linker gives it, so that no real LLVM is mapped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "snippet_image.h"

namespace {

// The files of /proc/self/maps whose name holds the text.
std::set<std::string> mapped_files_named(const std::string& text) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    size_t path = line.find('/');
    if (path != std::string::npos && line.find(text, path) != std::string::npos)
      files.insert(line.substr(path));
  }
  return files;
}

TEST(CpuModule, ADynarmicRunMapsTheStandInAndNoRealLlvm) {
  sim::RunResult r =
      emu_test::run_snippet(emu::CpuKind::kDynarmic, {0xE3A0002A /* mov r0, #42 */, emu_test::kBxLr});
  ASSERT_EQ(r.outcome, sim::Outcome::kReturned) << r.details;
  EXPECT_EQ(r.returnValue, 42);
#ifdef FLASHUPD_LLVM_STANDIN
  std::string standin = std::filesystem::canonical(FLASHUPD_LLVM_STANDIN).string();
  EXPECT_EQ(mapped_files_named("libLLVM"), std::set<std::string>{standin});
#else
  GTEST_SKIP()
      << "no stand-in in this build: its libdynarmic takes more of LLVM than the disassembler, or none";
#endif
}

}  // namespace
