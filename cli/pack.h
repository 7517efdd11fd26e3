// flashupd pack: an update image laid out as the image is built for the board.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace flashupd {

struct PackOptions {
  std::string out;
  std::string uboot;
  std::string linux_kernel;
  std::string rom;
  std::string fpga;
  std::string boot;         // optional
  std::string info;         // optional: 16 bytes "CODE OK" and zeros otherwise
  std::string updater;      // optional: the updater that comes with flashupd by default
  bool no_updater = false;  // an image without code, which no board starts
  bool allow_invalid = false;
};

// Where the updater that comes with flashupd lies, relative to the running
// program: installed beside it (../share/flashupd/updater.elf), or in the build
// tree (../board/firmware/target/updater.elf). The first place that exists, or "".
std::vector<std::string> default_updater_places();
std::string default_updater_elf();

// Writes the image to options.out; throws CliError (status 2) on a refusal, leaving no file.
void pack_image(const PackOptions& options, std::ostream& report);

}  // namespace flashupd
