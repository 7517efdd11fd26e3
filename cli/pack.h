// flashupd pack: an update image laid out as the image is built for the board.
#pragma once

#include <iosfwd>
#include <string>

namespace flashupd {

struct PackOptions {
  std::string out;
  std::string uboot;
  std::string linux_kernel;
  std::string rom;
  std::string fpga;
  std::string boot;     // optional
  std::string info;     // optional: 16 bytes "CODE OK" and zeros otherwise
  std::string updater;  // optional: the project's own board build by default
  bool allow_invalid = false;
};

// The project's own updater build, when this program was built with it and it exists.
std::string default_updater_elf();

// Writes the image to options.out; throws CliError (status 2) on a refusal, leaving no file.
void pack_image(const PackOptions& options, std::ostream& report);

}  // namespace flashupd
