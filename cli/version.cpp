#include "cli/version.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/file_io.h"
#include "base/json_out.h"
#include "image_file/pack.h"

#ifndef FLASHUPD_VERSION
#define FLASHUPD_VERSION "unknown"
#endif

namespace flashupd {

namespace {

// The compiler identification the toolchain leaves in the ELF's comment section.
std::string compiler_note(const Bytes& elf) {
  static const std::string kMark = "GCC: (";
  // The note runs from the mark, which is kept, up to the next NUL byte, or to the end of the data
  // if none follows. An ELF without the mark gives an empty string.
  auto at = std::search(elf.begin(), elf.end(), kMark.begin(), kMark.end());
  if (at == elf.end()) return "";
  auto end = std::find(at, elf.end(), uint8_t{0});
  return std::string(at, end);
}

}  // namespace

std::string version_number() { return FLASHUPD_VERSION; }

std::string version_text() {
  std::string text = "flashupd " + version_number() + "\n";
  std::string path = default_updater_elf();
  if (path.empty()) return text + "updater: none found; pack writes images without code\n";
  Bytes elf = read_input(path, 1u << 24, "an updater ELF may hold (16 MiB)");
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx",
                crc32(0L, elf.data(), static_cast<uInt>(std::min<size_t>(elf.size(), UINT32_MAX))));
  text += "updater: " + escaped_text(path) + "\n  " + std::to_string(elf.size()) + " bytes, CRC-32 " + crc;
  std::string compiler = compiler_note(elf);
  if (!compiler.empty()) text += ", " + escaped_text(compiler);
  return text + "\n";
}

}  // namespace flashupd
