// pack's reading of its inputs: fuzzed bytes as a payload file (taken as it is
// when it holds a legacy header, wrapped otherwise) or as the updater ELF whose
// code and data the image carries. The first byte chooses which input is fuzzed.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/cli_error.h"
#include "cli/pack_command.h"

namespace {

// A scratch directory of this process in the user's temporary directory, removed at exit.
const std::string& scratch() {
  // Kept for the whole process (never destroyed), so that the exit handler can still read it.
  static const std::string* dir = [] {
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / "fuzz-pack-XXXXXX").string();
    if (error || !mkdtemp(name.data())) return new std::string(".");
    auto* made = new std::string(name);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
    });
    return made;
  }();
  return *dir;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string dir = scratch();
  const uint8_t small[16] = {'s', 'a', 'm', 'p', 'l', 'e'};
  const char* names[] = {"uboot", "linux", "rom", "fpga", "boot", "updater"};
  const int fuzzed = data[0] % 6;
  for (int i = 0; i < 6; ++i) {
    const std::string path = dir + "/" + names[i];
    if (i == fuzzed)
      write(path, data + 1, size - 1);
    else if (i != 5)
      write(path, small, sizeof small);
  }
  flashupd::PackOptions o;
  o.out = dir + "/out.elf";
  o.uboot = dir + "/uboot";
  o.linux_kernel = dir + "/linux";
  o.rom = dir + "/rom";
  o.fpga = dir + "/fpga";
  o.boot = dir + "/boot";
  if (fuzzed == 5) o.updater = dir + "/updater";
  o.allow_invalid = (data[0] & 0x80) != 0;
  std::ostringstream report;
  try {
    flashupd::pack_image(o, report);
  } catch (const flashupd::CliError&) {
  }
  unlink(o.out.c_str());
  return 0;
}
