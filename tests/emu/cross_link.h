// Cross-compiles one source file against the board build's linker script, for the
// tests of what that script accepts and of code that then runs on the ARM engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace emu_test {

struct CrossLink {
  int status = -1;     // the compiler's exit status as pclose gives it; 0 is success
  std::string output;  // what the compiler and the linker printed
  std::string elf;     // where the linked file is
};

// Writes source to NAME.cpp and links it with flags, then inputs, into NAME.elf.
inline CrossLink cross_link(const std::string& name, const std::string& source, const std::string& flags,
                            const std::string& inputs = "") {
  // Runs of other builds may share the temporary folder.
  std::string dir = testing::TempDir() + "emu_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/" + name + ".cpp";
  std::ofstream(path) << source;
  CrossLink link;
  link.elf = dir + "/" + name + ".elf";
  std::string command = std::string(FLASHUPD_ARM_GXX) + " " + flags +
                        " -nostdlib -nostartfiles -T " FLASHUPD_UPDATER_LD " -Wl,--gc-sections -o " +
                        link.elf + " " + path + " " + inputs + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return link;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) link.output += buffer;
  link.status = pclose(pipe);
  return link;
}

}  // namespace emu_test
