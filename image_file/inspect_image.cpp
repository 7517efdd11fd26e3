#include "image_file/inspect_image.h"

#include <gelf.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/cli_error.h"
#include "base/hex.h"
#include "image_file/elf_facts.h"
#include "image_file/image_view.h"
#include "image_file/legacy_header.h"
#include "image_file/legacy_report.h"
#include "sim/board_layout.h"
#include "sim/elf_program.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// The payloads with a legacy header that the update writes into the flash.
constexpr const char* kLegacyPayloads[] = {".uboot", ".linux", ".rom", ".fpga", ".boot"};

// What the update writes into the flash: those and the completion marker.
bool written_payload(const std::string& name) {
  return name == ".info" ||
         std::find(std::begin(kLegacyPayloads), std::end(kLegacyPayloads), name) != std::end(kLegacyPayloads);
}

const char* machine_name(uint16_t m) {
  switch (m) {
    case EM_ARM:
      return "ARM";
    case EM_NONE:
      return "none";
    default:
      return "other";
  }
}

Json elf_json(const Bytes& file) {
  sim::ProgramReading reading = sim::read_program(file);
  Json j;
  j["readable"] = reading.program.has_value();
  if (!reading.notAProgram.empty()) j["error"] = reading.notAProgram;
  Json segs = Json::array();
  if (const sim::ElfProgram* p = reading.program ? &*reading.program : nullptr) {
    j["class"] = 32;
    j["byte_order"] = p->bigEndian ? "big-endian" : "little-endian";
    j["machine"] = machine_name(p->machine);
    j["type"] = p->type == ET_EXEC ? "executable" : p->type == ET_REL ? "relocatable" : "other";
    j["entry"] = p->entry;
    for (const sim::LoadSegment& s : p->segments)
      segs.push_back({{"index", s.index},
                      {"offset", s.fileOffset},
                      {"vaddr", s.address},
                      {"filesz", s.bytes.size()},
                      {"memsz", s.memorySize},
                      {"flags", segment_flags_text(s.flags)}});
  }
  if (!reading.program && file.size() > 5 && (file[4] == 1 || file[4] == 2)) {
    j["class"] = file[4] == 2 ? 64 : 32;
    j["byte_order"] = file[5] == 2 ? "big-endian" : "little-endian";
  }
  j["segments"] = segs;
  bool code = reading.program && sim::carries_arm_code(*reading.program);
  j["arm_code_at_0x700000"] = code;
  if (!code) j["no_arm_code"] = sim::no_arm_code_reason(reading);
  // What the board's loader makes of the segments: a refusal names the segment.
  std::string refusal = reading.refusal;
  if (refusal.empty() && reading.program)
    refusal = sim::segment_refusal(*reading.program, sim::layout::kRamSize);
  if (!refusal.empty()) j["loader_refusal"] = refusal;
  return j;
}

// Everything the report knows to be wrong, each in one line; inspect's exit
// status rests on it.
Json image_problems(const Json& r, const ImageView& view, const std::string& dry_run_problem) {
  Json p = Json::array();
  const Json& e = r["elf"];
  if (e.contains("loader_refusal"))
    p.push_back("the board's loader refuses it: " + e["loader_refusal"].get<std::string>());
  else if (!e["arm_code_at_0x700000"].get<bool>())
    p.push_back("no ARM code at " + hex(sim::layout::kCodeBase) + " (" + e["no_arm_code"].get<std::string>() +
                "): a board would not start this image");
  for (const char* name : kLegacyPayloads) {
    if (!r["payloads"].contains(name)) continue;
    for (const std::string& what : legacy_problems(r["payloads"][name]["legacy"]))
      p.push_back(std::string(name) + ": " + what);
  }
  if (r["payloads"].contains(".info") && !r["payloads"][".info"]["code_ok"].get<bool>())
    p.push_back(".info: not the 16-byte \"CODE OK\" marker");
  for (const ImageSection& s : view.sections)
    if (!s.inside_file && s.size > 0 && written_payload(s.name) && view.find(s.name) == &s)
      p.push_back(s.name +
                  ": offset and size reach beyond the end of the file: the flash would get bytes the "
                  "image does not hold");
  if (r.contains("code_stream") && !r["code_stream"]["fits"].get<bool>())
    p.push_back("the code stream ends at " + hex(r["code_stream"]["end"].get<uint64_t>()) + ", beyond the " +
                hex(sim::layout::kFlashSize) + " bytes of the flash");
  // Under 64 bytes a payload lacks even its header; the boot payload's length then wraps.
  auto limit = [&](const char* what, const Json& l, const ImageSection* s, uint64_t size) {
    if (l["within_limit"].get<bool>()) return;
    if (s->size < 64)
      p.push_back(std::string(what) + ": " + hex(s->size) + " bytes, shorter than its 64-byte header");
    else
      p.push_back(std::string(what) + ": " + hex(size) + " bytes, over its limit of " +
                  hex(l["limit"].get<uint64_t>()));
  };
  if (r.contains("fpga")) limit(".fpga", r["fpga"], view.find(".fpga"), r["fpga"]["size"].get<uint64_t>());
  if (!r["boot"].is_null())
    limit("boot payload", r["boot"], view.find(".boot"), r["boot"]["payload_size"].get<uint64_t>());
  if (!dry_run_problem.empty()) p.push_back(dry_run_problem);
  return p;
}

}  // namespace

Json image_report(const std::string& path, const Bytes& file, const DryRun& dry_run) {
  ImageAnalysis a = analyse_image(file);
  const ImageView& v = a.view;
  Json r;
  r["kind"] = "update-image";
  r["file"] = path;
  r["file_size"] = file.size();
  r["elf"] = elf_json(file);
  Json header;
  header["accepted"] = v.header_accepted;
  if (!v.header_accepted) header["refusal"] = v.header_refusal;
  header["byte_order"] = v.byte_order == 2 ? "big-endian" : "little-endian";
  header["section_header_offset"] = v.section_table_offset;
  header["section_count"] = v.section_count;
  header["name_table_index"] = v.name_table_index;
  r["header"] = header;

  Json sections = Json::array();
  for (const ImageSection& s : v.sections)
    sections.push_back({{"index", s.index},
                        {"name", s.name},
                        {"load_address", s.load_address},
                        {"file_offset", s.file_offset},
                        {"size", s.size},
                        {"inside_file", s.inside_file}});
  r["sections"] = sections;

  Json payloads = Json::object();
  for (const char* name : kLegacyPayloads) {
    const ImageSection* s = v.find(name);
    if (!s) continue;
    Json p;
    p["size"] = s->size;
    uint64_t available =
        s->inside_file ? s->size : (s->file_offset < file.size() ? file.size() - s->file_offset : 0);
    auto c = check_legacy(file.data() + (s->file_offset < file.size() ? s->file_offset : 0), available);
    if (c) {
      p["legacy"] = legacy_json(*c);
      p["legacy"]["size_matches_section"] = c->size_matches && s->inside_file;
    } else {
      p["legacy"] = nullptr;
    }
    payloads[name] = p;
  }
  if (const ImageSection* s = v.find(".info")) {
    Json p;
    p["size"] = s->size;
    std::string text;
    for (uint32_t i = 0; i < s->size && i < 64 && s->file_offset + i < file.size(); ++i)
      text.push_back(static_cast<char>(file[s->file_offset + i]));
    p["bytes"] = text;
    p["code_ok"] = s->size == kInfoMarkerSize && text == std::string("CODE OK", 7) + std::string(9, '\0');
    payloads[".info"] = p;
  }
  r["payloads"] = payloads;

  Json dir = Json::array();
  for (size_t k = 0; k < a.directory.size(); ++k) {
    const DirectorySlot& d = a.directory[k];
    dir.push_back({{"slot", k},
                   {"section", d.section},
                   {"load_address", d.load_address},
                   {"size", d.size},
                   {"flash_offset", d.flash_offset}});
  }
  r["code_directory"] = dir;
  if (a.code_complete) {
    Json cs;
    cs["end"] = a.code_end;
    cs["flash_size"] = sim::layout::kFlashSize;
    cs["fits"] = a.code_end <= sim::layout::kFlashSize;
    if (a.code_end <= sim::layout::kFlashSize) {
      cs["sectors_written"] = {kFirstCodeSector, a.last_code_sector};
      cs["sectors_left_erased"] = a.last_code_sector + 1 < sim::layout::sector_count()
                                      ? Json{a.last_code_sector + 1, sim::layout::sector_count() - 1}
                                      : Json::array();
    }
    r["code_stream"] = cs;
  }
  if (const ImageSection* s = v.find(".fpga"))
    r["fpga"] = {{"size", s->size},
                 {"limit", kFpgaSectorLimit},
                 {"within_limit", s->size <= kFpgaSectorLimit && s->size >= 64}};
  if (const ImageSection* s = v.find(".boot")) {
    uint64_t payload = boot_payload_size(s->size);
    r["boot"] = {{"payload_size", payload},
                 {"limit", kBootBlockSize},
                 {"within_limit", s->size >= 64 && payload <= kBootBlockSize}};
  } else {
    r["boot"] = nullptr;
  }
  std::string dry_run_problem;
  r["verdict"] = dry_run(r["elf"], &dry_run_problem);
  Json warnings = Json::array();
  for (const std::string& w : v.warnings) warnings.push_back(w);
  // What the flash would get from beyond the file is a problem, not a warning.
  for (const ImageSection& s : v.sections)
    if (!s.inside_file && s.size > 0 && s.name != ".bss" && s.name != ".sbss" &&
        !(written_payload(s.name) && v.find(s.name) == &s))
      warnings.push_back(s.name + ": offset and size reach beyond the end of the file");
  r["warnings"] = warnings;
  r["problems"] = image_problems(r, v, dry_run_problem);
  return r;
}

}  // namespace flashupd
