#include "image_file/inspect_flash.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "image_file/legacy_header.h"
#include "image_file/legacy_report.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

bool all_equal(const Bytes& f, uint64_t from, uint64_t to, uint8_t value) {
  for (uint64_t i = from; i < to; ++i)
    if (f[i] != value) return false;
  return true;
}

uint32_t le32(const Bytes& f, uint32_t at) {
  return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
}

// Everything the report knows to be wrong with the flash as a board would start
// from it, each in one line; inspect's exit status rests on it. A blank boot
// region or FPGA sector is no problem: an update leaves them so without payloads.
Json flash_problems(const Json& r) {
  Json p = Json::array();
  const Json& fpga = r["fpga_sector"];
  if (!fpga["blank"].get<bool>())
    for (const std::string& what : legacy_problems(fpga["legacy"])) p.push_back("FPGA sector: " + what);
  const Json& dir = r["code_directory"];
  if (dir["blank"].get<bool>()) {
    p.push_back("the code directory at " + hex(kCodeRegionStart) + " is erased: the flash holds no code");
    return p;
  }
  for (const Json& problem : dir["problems"]) p.push_back("code directory: " + problem.get<std::string>());
  for (const Json& e : dir["entries"])
    if (e.contains("legacy"))
      for (const std::string& what : legacy_problems(e["legacy"]))
        p.push_back("slot " + std::to_string(e["slot"].get<int>()) + " (" + e["section"].get<std::string>() +
                    "): " + what);
  if (!r["code_ok"].get<bool>()) p.push_back("no \"CODE OK\" marker at the end of the code stream");
  if (r.contains("code_stream")) {
    const Json& c = r["code_stream"];
    if (!c["zero_fill_ok"].get<bool>())
      p.push_back("sector " + std::to_string(c["last_sector"].get<int>()) +
                  " is not zero behind the code stream");
    if (!c["sectors_behind_erased"].get<bool>()) {
      std::string list;
      for (const Json& s : c["sectors_behind_not_erased"]) list += " " + std::to_string(s.get<int>());
      p.push_back("sectors behind the code stream not erased:" + list);
    }
  }
  return p;
}

}  // namespace

Json flash_report(const std::string& path, const Bytes& f) {
  Json r;
  r["kind"] = "flash-dump";
  r["file"] = path;
  r["file_size"] = f.size();

  Json boot;
  boot["blank"] = all_equal(f, 0, kBootBlockSize, 0xFF);
  uint32_t last = kBootBlockSize;
  while (last > 0 && f[last - 1] == 0) --last;
  if (!boot["blank"].get<bool>()) boot["data_end"] = last;  // where the zero fill begins
  r["boot_region"] = boot;
  r["sector7_blank"] =
      all_equal(f, sim::layout::sector_start(kBootSectorCount), sim::layout::sector_start(kFpgaSector), 0xFF);

  Json fpga;
  fpga["blank"] = all_equal(f, sim::layout::sector_start(kFpgaSector), kCodeRegionStart, 0xFF);
  if (!fpga["blank"].get<bool>())
    fpga["legacy"] =
        legacy_json(*check_legacy(f.data() + sim::layout::sector_start(kFpgaSector), kFpgaSectorLimit));
  r["fpga_sector"] = fpga;

  Json dir;
  dir["blank"] = all_equal(f, kCodeRegionStart, kFirstCodeSectionOffset, 0xFF);
  Json entries = Json::array();
  Json problems = Json::array();
  uint64_t end = 0;
  bool code_ok = false;
  if (!dir["blank"].get<bool>()) {
    uint64_t expected = kFirstCodeSectionOffset;
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t at = kCodeRegionStart + 12 * k;
      Json e;
      e["slot"] = k;
      e["section"] = codeSectionNames[k];
      e["load_address"] = le32(f, at);
      uint32_t size = le32(f, at + 4), offset = le32(f, at + 8);
      e["size"] = size;
      e["flash_offset"] = offset;
      if (offset != expected)
        problems.push_back(std::string("slot ") + std::to_string(k) + ": flash offset " + hex(offset) +
                           ", expected " + hex(expected));
      if (size % 16 || offset % 16)
        problems.push_back("slot " + std::to_string(k) + ": not a multiple of 16");
      bool inside = uint64_t{offset} + size <= sim::layout::kFlashSize;
      if (!inside) problems.push_back("slot " + std::to_string(k) + ": reaches beyond the flash");
      if (inside && k < 3) {
        auto c = check_legacy(f.data() + offset, size);
        e["legacy"] = c ? legacy_json(*c) : Json(nullptr);
      }
      if (inside && k == 3) {
        code_ok = size >= 16 && std::memcmp(f.data() + offset, "CODE OK", 8) == 0 &&
                  all_equal(f, offset + 8, offset + 16, 0);
        e["code_ok"] = code_ok;
      }
      expected = uint64_t{offset} + size;
      entries.push_back(e);
    }
    end = expected;
  }
  dir["entries"] = entries;
  dir["problems"] = problems;
  r["code_directory"] = dir;
  r["code_ok"] = code_ok;

  if (!dir["blank"].get<bool>() && end > kFirstCodeSectionOffset && end <= sim::layout::kFlashSize) {
    Json cs;
    cs["end"] = end;
    int last_sector = sim::layout::sector_of(static_cast<uint32_t>(end - 1));
    cs["last_sector"] = last_sector;
    cs["zero_fill_ok"] = all_equal(f, end, sim::layout::sector_start(last_sector + 1), 0);
    Json not_erased = Json::array();
    for (int s = last_sector + 1; s < sim::layout::sector_count(); ++s)
      if (!all_equal(f, sim::layout::sector_start(s), sim::layout::sector_start(s + 1), 0xFF))
        not_erased.push_back(s);
    cs["sectors_behind_erased"] = not_erased.empty();
    cs["sectors_behind_not_erased"] = not_erased;
    r["code_stream"] = cs;
  }
  r["problems"] = flash_problems(r);
  return r;
}

}  // namespace flashupd
