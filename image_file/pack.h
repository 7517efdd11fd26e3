// An update image laid out as the image is built for the board, from its payloads
// and the updater's code.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The legacy headers' time: SOURCE_DATE_EPOCH, or 0. Throws CliError for a value
// that is not a time stamp.
uint32_t pack_time_stamp();

struct PackedImage {
  uint64_t size = 0;           // bytes of the file
  size_t section_headers = 0;  // with the null one
  bool has_code = false;
};

// Reads the payloads (their headers stamped with stamp) and the updater at updater_path (none when empty) and
// writes the image to fd from its start; options.out names it in messages. Throws CliError (status 2) on a
// refusal.
PackedImage write_update_image(const PackOptions& options, uint32_t stamp, const std::string& updater_path,
                               int fd);

}  // namespace flashupd
