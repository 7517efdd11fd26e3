// Runs programs as a user would (flashupd, readelf, dumpimage) in a scratch
// directory of the test's own, and reads back what they wrote.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace clitest {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] found on PATH (or by path) with the arguments; env entries "NAME=value" are added.
Outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
Outcome flashupd(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> entries() const;

 private:
  std::string dir_;
};

Bytes read_bytes(const std::string& path);
std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
bool exists(const std::string& path);
// Deterministic filler bytes.
Bytes pattern(size_t size, uint32_t seed);

// Sample payload files for an image: sizes are those of the data behind the
// 64-byte header that pack puts in front.
struct Payloads {
  std::string uboot, linux_kernel, rom, fpga, boot;
};
Payloads write_payloads(const ScratchDir& dir, size_t uboot, size_t linux_kernel, size_t rom, size_t fpga,
                        size_t boot);
// The road-of-one-run sizes: sections .uboot 0xE630, .linux 0xE83A8, .rom 0x155040,
// .fpga 0xDFC0, boot payload 0x9194.
Payloads write_road_payloads(const ScratchDir& dir);
std::vector<std::string> pack_args(const Payloads& p, const std::string& out, bool with_boot = true);
// The small image most run tests use, packed to out: its code stream (0x20030 +
// 0x1040 + 0x2040 + 0x3040 + 0x10) ends in sector 9, its FPGA payload starts sector 8.
Outcome pack_small_image(const ScratchDir& dir, const std::string& out);
// Where the sweep tests start: the small image (as old.elf) run on an erased flash
// on the host engine, leaving oldFlash, and a newer image that changes every region
// packed to image. The outcome of the first step that failed, else of the last.
Outcome old_flash_and_new_image(const ScratchDir& dir, const std::string& oldFlash, const std::string& image);

nlohmann::json parse_json(const std::string& text);

uint32_t le32(const Bytes& b, size_t at);

// One line of `readelf -S`: the section table as binutils reads it.
struct SectionHeader {
  std::string name;
  std::string type;
  uint32_t offset = 0;
  uint32_t size = 0;
};
std::vector<SectionHeader> readelf_sections(const std::string& path);

}  // namespace clitest
