/*
 * Turns an update image into one JSON report and prints that report as text. The image is analysed
 * once; its ELF facts, section table, payloads, code directory and size limits go into the report,
 * and then the updater is run on the host engine to say how the update would end. The list of
 * problems is drawn up last, from the finished report, the view of the sections and the dry run's
 * complaint. The printer works from the JSON alone, so a key that is absent or null is a signal it
 * tests for, and both sides must change together.
 */
#include "cli/inspect_image.h"

#include <gelf.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>

#include "base/cli_error.h"
#include "base/hex.h"
#include "cli/elf_facts.h"
#include "cli/image_view.h"
#include "cli/legacy_header.h"
#include "cli/legacy_report.h"
#include "cli/run_command.h"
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
  // The marker is matched apart from the array because it carries no legacy header: loops over
  // kLegacyPayloads run the header check on each name.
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

// The keys readable, segments and arm_code_at_0x700000 are set for any file. The others depend on
// how far the reading got, so callers test for them with contains before they use them.
Json elf_json(const Bytes& file) {
  sim::ProgramReading reading = sim::read_program(file);
  Json j;
  j["readable"] = reading.program.has_value();
  if (!reading.notAProgram.empty()) j["error"] = reading.notAProgram;
  Json segs = Json::array();
  // With no program p is null and the block is skipped; segments then stays an empty array, which
  // the printer can still loop over.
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
  // Without a program, the two identification bytes of the ELF header still tell class and byte
  // order: byte 4 is 1 for 32-bit and 2 for 64-bit, byte 5 is 2 for big-endian. The size test
  // covers both reads, as a file of 5 bytes has a byte 4 but no byte 5. Machine, type and entry
  // stay absent.
  if (!reading.program && file.size() > 5 && (file[4] == 1 || file[4] == 2)) {
    j["class"] = file[4] == 2 ? 64 : 32;
    j["byte_order"] = file[5] == 2 ? "big-endian" : "little-endian";
  }
  j["segments"] = segs;
  bool code = reading.program && sim::carries_arm_code(*reading.program);
  j["arm_code_at_0x700000"] = code;
  // Present exactly when the flag above is false; image_problems and the printer read it on that
  // condition without testing for the key.
  if (!code) j["no_arm_code"] = sim::no_arm_code_reason(reading);
  // What the board's loader makes of the segments: a refusal names the segment.
  std::string refusal = reading.refusal;
  // A refusal from the reading itself stands first. The segments are checked against the RAM size
  // only when there is a program and nothing has refused it yet.
  if (refusal.empty() && reading.program)
    refusal = sim::segment_refusal(*reading.program, sim::layout::kRamSize);
  if (!refusal.empty()) j["loader_refusal"] = refusal;
  return j;
}

// What follows the outcome on a board.
std::string what_follows(const sim::RunResult& r) {
  // There is no default case; a value outside the listed outcomes falls through to the question
  // mark below the switch.
  switch (r.outcome) {
    case sim::Outcome::kReturned:
      return "a return to the board's loader with " + std::to_string(r.returnValue);
    case sim::Outcome::kReset:
      return "a board reset";
    case sim::Outcome::kStatusLoop:
      return "the status loop";
    case sim::Outcome::kFatalAlert:
      return "the fatal alert loop (display blinking, lights flickering)";
    case sim::Outcome::kWaitForever:
      return "an endless wait";
    case sim::Outcome::kPowerCut:
      return "nothing: the power is gone";
    case sim::Outcome::kTimeout:
      return "no end within the simulated time";
    case sim::Outcome::kBusError:
      return "a bus error: the board stops at an access nothing answers";
    case sim::Outcome::kFirmwareFault:
      return "a CPU exception";
    case sim::Outcome::kInterrupted:
      return "nothing: the run was stopped from outside";
  }
  return "?";
}

// The last line the console sent, without its line-end characters.
std::string last_console_line(const std::string& console) {
  // Searching backwards for the last character that is no line end skips any run of trailing ones.
  // For "a\r\nbc\r\n" end is 4, the c; the search from there finds the line feed at 2, so the
  // result is the 2 characters from index 3, "bc".
  size_t end = console.find_last_not_of("\r\n");
  // Empty output, or output of line ends alone, has no last line.
  if (end == std::string::npos) return "";
  size_t start = console.find_last_of("\r\n", end);
  return console.substr(start == std::string::npos ? 0 : start + 1,
                        end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// The updater itself decides: it runs on the host engine, on an erased flash or
// the given one, with no faults, exactly as `run --engine host` would run it.
// *problem: why the update would not complete, when its outcome says so.
Json dry_run_verdict(const std::string& path, const Bytes& file, const std::string& flash,
                     const std::string& load_address, const Json& elf, std::string* problem) {
  // The refusal found in the ELF facts steers two things below: which flash the run is given, and
  // whether a CliError becomes a verdict or goes on to the caller.
  const bool loader_refuses = elf.contains("loader_refusal");
  RunCommandOptions o;
  o.image = path;
  o.image_bytes = file;
  // An image the loader refuses never reaches the flash: the flash file cannot
  // stand before that refusal.
  o.flash = loader_refuses ? "" : flash;
  o.load_address = load_address;
  o.engine = sim::Engine::kHost;
  Json v;
  v["engine"] = sim::engine_name(*o.engine);
  // Names the flash the caller asked for, even when a refusal keeps it out of the run's options.
  v["flash"] = flash.empty() ? "erased" : flash;
  sim::RunResult r;
  try {
    r = execute_run(prepare_run(o));
  } catch (const CliError& e) {
    // Bad input gets no verdict: run refuses it the same way.
    if (!loader_refuses) throw;
    // The board's loader refuses the image: nothing runs.
    v["outcome"] = "refused";
    v["completes"] = false;
    v["refusal"] = e.what();
    v["then"] = "nothing: the board's loader does not start it";
    // A refused verdict has no console, display or sector keys, so the printer must look at the
    // outcome first. *problem stays untouched: image_problems already takes the refusal from the
    // ELF facts and would otherwise list it twice.
    return v;
  }
  const bool arm_code = elf["arm_code_at_0x700000"].get<bool>();
  // Both conditions are needed: the host engine runs the updater itself, so a run can end well
  // although the image holds no ARM code for a board to start.
  bool completes = exit_status(r.outcome) == 0 && arm_code;
  v["outcome"] = sim::outcome_name(r.outcome);
  if (!r.details.empty()) v["details"] = r.details;
  v["completes"] = completes;
  // Set only when it is false; the printer tests for the key and not for its value.
  if (!arm_code) v["board_would_start_it"] = false;
  v["console_last_line"] = last_console_line(r.console);
  v["display"] = r.displayText;
  v["then"] = what_follows(r);
  v["erased"] = r.erasedSectors;
  v["written"] = r.writtenSectors;
  // Rests on the outcome alone and not on completes. Missing ARM code has its own line in
  // image_problems, so a run that ends well adds nothing here.
  if (exit_status(r.outcome) != 0)
    *problem = std::string("the update would not complete: the updater's dry run ends ") +
               sim::outcome_name(r.outcome) + (r.details.empty() ? "" : " (" + r.details + ")") + ", then " +
               what_follows(r);
  return v;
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
  // A payload the image lacks is no problem in this loop; the contains test must come before the
  // lookup, since r is const and cannot gain the key.
  for (const char* name : kLegacyPayloads) {
    if (!r["payloads"].contains(name)) continue;
    for (const std::string& what : legacy_problems(r["payloads"][name]["legacy"]))
      p.push_back(std::string(name) + ": " + what);
  }
  if (r["payloads"].contains(".info") && !r["payloads"][".info"]["code_ok"].get<bool>())
    p.push_back(".info: not the 16-byte \"CODE OK\" marker");
  // Counts a section only when find returns this very entry for its name, so a second section of
  // the same name is left to the warnings. Empty sections ask for no bytes and are passed over.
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
    // The message depends on the section size, not on the size passed in. A .boot section of 32
    // bytes is reported with those 32 bytes and its missing header, because the payload size
    // computed from it would be meaningless.
    if (l["within_limit"].get<bool>()) return;
    if (s->size < 64)
      p.push_back(std::string(what) + ": " + hex(s->size) + " bytes, shorter than its 64-byte header");
    else
      p.push_back(std::string(what) + ": " + hex(size) + " bytes, over its limit of " +
                  hex(l["limit"].get<uint64_t>()));
  };
  if (r.contains("fpga")) limit(".fpga", r["fpga"], view.find(".fpga"), r["fpga"]["size"].get<uint64_t>());
  // The boot key is present in every report and null without a .boot section, whereas fpga is left
  // out when its section is missing; hence the two different tests.
  if (!r["boot"].is_null())
    limit("boot payload", r["boot"], view.find(".boot"), r["boot"]["payload_size"].get<uint64_t>());
  if (!dry_run_problem.empty()) p.push_back(dry_run_problem);
  return p;
}

}  // namespace

// The order matters at two points: the verdict reads r["elf"], and the problems read nearly
// everything else, so they come after it. A CliError from the dry run passes through, and the
// caller then gets no report at all. The reference v and the pointers from find lead into a, which
// must stay alive and unchanged until the end.
Json image_report(const std::string& path, const Bytes& file, const std::string& flash,
                  const std::string& load_address) {
  ImageAnalysis a = analyse_image(file);
  const ImageView& v = a.view;
  Json r;
  r["kind"] = "update-image";
  r["file"] = path;
  r["file_size"] = file.size();
  r["elf"] = elf_json(file);
  Json header;
  // The header's fields are stored even when it is refused; the printer then shows the refusal in
  // place of the section table.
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
    // Counts the bytes the file really holds for this section. In a file of 1000 bytes, a section
    // at offset 900 with size 200 has 100 available, and one at offset 1200 has none.
    uint64_t available =
        s->inside_file ? s->size : (s->file_offset < file.size() ? file.size() - s->file_offset : 0);
    // An offset past the end is replaced by 0, as forming a pointer beyond the buffer is
    // undefined. Such a section has 0 bytes available, so the start of the file is not taken for
    // its payload.
    auto c = check_legacy(file.data() + (s->file_offset < file.size() ? s->file_offset : 0), available);
    if (c) {
      p["legacy"] = legacy_json(*c);
      // Replaces the plain result of the header check: a payload cut off by the end of the file
      // does not count as matching, even if its size field agrees with the section table.
      p["legacy"]["size_matches_section"] = c->size_matches && s->inside_file;
    } else {
      // Null marks a payload too short for a header; the printer tests for it before it reads any
      // header field.
      p["legacy"] = nullptr;
    }
    payloads[name] = p;
  }
  if (const ImageSection* s = v.find(".info")) {
    Json p;
    p["size"] = s->size;
    std::string text;
    // Three bounds stop the copy: the section's size, 64 bytes so that an oversized marker cannot
    // flood the report, and the end of the file.
    for (uint32_t i = 0; i < s->size && i < 64 && s->file_offset + i < file.size(); ++i)
      text.push_back(static_cast<char>(file[s->file_offset + i]));
    p["bytes"] = text;
    // The marker is 7 characters and 9 zero bytes, 16 in all. Comparing the text as well as the
    // size also rejects a section declared with the right size whose bytes the file holds only in
    // part.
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
  // The key exists only for a complete code directory. Its absence means the end of the code is
  // not known, which image_problems and the printer treat differently from a stream that does not
  // fit.
  if (a.code_complete) {
    Json cs;
    cs["end"] = a.code_end;
    cs["flash_size"] = sim::layout::kFlashSize;
    cs["fits"] = a.code_end <= sim::layout::kFlashSize;
    // Sector numbers are given only for a stream that fits, since one that ends past the flash has
    // no last sector there.
    if (a.code_end <= sim::layout::kFlashSize) {
      cs["sectors_written"] = {kFirstCodeSector, a.last_code_sector};
      // Both lists are inclusive pairs of first and last sector, so a single sector left over
      // appears as the same number twice. When the code reaches the final sector, the empty array
      // keeps a reversed pair out of the report.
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
    // For a section under 64 bytes this value has wrapped, so the limit test below also asks for
    // the section's own size.
    uint64_t payload = boot_payload_size(s->size);
    r["boot"] = {{"payload_size", payload},
                 {"limit", kBootBlockSize},
                 {"within_limit", s->size >= 64 && payload <= kBootBlockSize}};
  } else {
    r["boot"] = nullptr;
  }
  std::string dry_run_problem;
  r["verdict"] = dry_run_verdict(path, file, flash, load_address, r["elf"], &dry_run_problem);
  Json warnings = Json::array();
  for (const std::string& w : v.warnings) warnings.push_back(w);
  // What the flash would get from beyond the file is a problem, not a warning.
  for (const ImageSection& s : v.sections)
    if (!s.inside_file && s.size > 0 && s.name != ".bss" && s.name != ".sbss" &&
        !(written_payload(s.name) && v.find(s.name) == &s))
      warnings.push_back(s.name + ": offset and size reach beyond the end of the file");
  r["warnings"] = warnings;
  // Comes last because it reads the sections of the report filled in above, and the exit status
  // rests on whether this list is empty.
  r["problems"] = image_problems(r, v, dry_run_problem);
  return r;
}

void print_image_report(const Json& r, std::ostream& out) {
  out << "update image " << escaped_text(r["file"].get<std::string>()) << " ("
      << r["file_size"].get<uint64_t>() << " bytes)\n";
  const Json& e = r["elf"];
  out << "\nELF\n";
  // Three cases: machine is there only when a program was read, class alone when just the
  // identification bytes were usable, and with neither the line is left out.
  if (e.contains("machine")) {
    out << "  " << e["class"].get<int>() << "-bit, " << e["byte_order"].get<std::string>() << ", "
        << e["machine"].get<std::string>() << " " << e["type"].get<std::string>() << ", entry "
        << hex8(e["entry"].get<uint32_t>()) << "\n";
  } else if (e.contains("class")) {
    out << "  " << e["class"].get<int>() << "-bit, " << e["byte_order"].get<std::string>() << "\n";
  }
  if (e.contains("error"))
    out << "  the board's loader reads no program: " << escaped_text(e["error"].get<std::string>()) << "\n";
  for (const Json& s : e["segments"])
    out << "  LOAD offset " << hex8(s["offset"].get<uint32_t>()) << "  vaddr "
        << hex8(s["vaddr"].get<uint32_t>()) << "  filesz " << hex8(s["filesz"].get<uint32_t>()) << "  memsz "
        << hex8(s["memsz"].get<uint32_t>()) << "  " << s["flags"].get<std::string>() << "\n";
  if (e.contains("loader_refusal"))
    out << "  the board's loader refuses it: " << escaped_text(e["loader_refusal"].get<std::string>())
        << "\n";
  // Printed in addition to a loader refusal, while image_problems lists only the refusal when both
  // apply.
  if (!e["arm_code_at_0x700000"].get<bool>())
    out << "  NO ARM CODE at " << hex(sim::layout::kCodeBase) << " ("
        << escaped_text(e["no_arm_code"].get<std::string>()) << "): a board would not start this image\n";

  out << "\nSection table as the updater lists it (OFFSET: file offset; the console shows the RAM address)\n";
  const Json& h = r["header"];
  if (!h["accepted"].get<bool>()) {
    out << "  header refused: " << escaped_text(h["refusal"].get<std::string>())
        << "; no section is listed\n";
  } else {
    out << "          SECTION  LMA         OFFSET      SIZE\n";
    for (const Json& s : r["sections"]) {
      // The name as the image holds it, escaped: its bytes never reach the terminal raw.
      std::string name = escaped_text(s["name"].get<std::string>());
      // Right-aligns the name under the heading, whose 17 characters are the 2 of indent and these
      // 15. The test also keeps the unsigned subtraction from wrapping; a longer name pushes the
      // columns to the right and is not cut.
      if (name.size() < 15) name.insert(0, 15 - name.size(), ' ');
      // Each of the three fields takes 12 characters, so the text is 37 with its line feed and
      // fits.
      char fields[64];
      std::snprintf(fields, sizeof fields, "  0x%08x  0x%08x  0x%08x\n", s["load_address"].get<uint32_t>(),
                    s["file_offset"].get<uint32_t>(), s["size"].get<uint32_t>());
      out << "  " << name << fields;
    }
  }

  out << "\nPayloads\n";
  if (r["payloads"].empty()) out << "  none\n";
  for (auto it = r["payloads"].begin(); it != r["payloads"].end(); ++it) {
    const Json& p = it.value();
    // The keys are the fixed payload names and not text from the image, so they need no escaping
    // and fit the buffer.
    char head[64];
    std::snprintf(head, sizeof head, "  %-7s %8s bytes  ", it.key().c_str(),
                  hex(p["size"].get<uint64_t>()).c_str());
    out << head;
    if (it.key() == ".info") {
      out << "\"" << escaped_text(p["bytes"].get<std::string>()) << "\""
          << (p["code_ok"].get<bool>() ? "" : "  (not the 16-byte \"CODE OK\" marker)") << "\n";
    } else if (p["legacy"].is_null()) {
      out << "shorter than a legacy header\n";
    } else {
      out << legacy_line(p["legacy"]);
      // The size field means something only behind a correct magic number, so a mismatch is not
      // mentioned without one.
      if (p["legacy"]["magic_ok"].get<bool>() && !p["legacy"]["size_matches_section"].get<bool>())
        out << ", size field + 64 differs from the section size";
      out << "\n";
    }
  }

  out << "\nCode directory (flash " << hex(kCodeRegionStart) << ")\n";
  // A full directory has 4 slots; the slots found before the gap are still listed below.
  if (r["code_directory"].size() < 4) out << "  incomplete: the update stops before it is built\n";
  for (const Json& d : r["code_directory"]) {
    char line[160];
    std::snprintf(line, sizeof line, "  slot %d  %-7s load 0x%08x  size %10s  flash %s\n",
                  d["slot"].get<int>(), d["section"].get<std::string>().c_str(),
                  d["load_address"].get<uint32_t>(), hex(d["size"].get<uint64_t>()).c_str(),
                  hex(d["flash_offset"].get<uint64_t>()).c_str());
    out << line;
  }
  if (r.contains("code_stream")) {
    const Json& c = r["code_stream"];
    out << "  code stream ends at " << hex(c["end"].get<uint64_t>()) << " (" << c["end"].get<uint64_t>()
        << " bytes) against a flash of " << c["flash_size"].get<uint64_t>()
        << " bytes: " << (c["fits"].get<bool>() ? "fits" : "DOES NOT FIT") << "\n";
    // Absent when the stream does not fit; the line above has then said so.
    if (c.contains("sectors_written")) {
      out << "  sectors " << c["sectors_written"][0].get<int>() << " to "
          << c["sectors_written"][1].get<int>() << " written";
      if (!c["sectors_left_erased"].empty())
        out << ", " << c["sectors_left_erased"][0].get<int>() << " to "
            << c["sectors_left_erased"][1].get<int>() << " left erased";
      out << "\n";
    }
  }

  out << "\nLimits\n";
  if (r.contains("fpga"))
    out << "  .fpga " << hex(r["fpga"]["size"].get<uint64_t>()) << " bytes, limit " << hex(kFpgaSectorLimit)
        << ": " << (r["fpga"]["within_limit"].get<bool>() ? "ok" : "REFUSED") << "\n";
  else
    out << "  .fpga missing\n";
  if (r["boot"].is_null())
    out << "  no .boot: the boot region is left alone\n";
  else
    out << "  boot payload " << hex(r["boot"]["payload_size"].get<uint64_t>())
        << " bytes, limit 0xe000: " << (r["boot"]["within_limit"].get<bool>() ? "ok" : "REFUSED") << "\n";

  const Json& v = r["verdict"];
  out << "\nVerdict (the updater on the host engine, " << escaped_text(v["flash"].get<std::string>())
      << " flash, no faults)\n";
  // Only the refusal text exists for this outcome; reading the console or sector keys would fail.
  if (v["outcome"] == "refused") {
    out << "  the board's loader refuses it: " << escaped_text(v["refusal"].get<std::string>()) << "\n";
  } else {
    out << "  "
        << (v["completes"].get<bool>() ? "the update would complete" : "the update would NOT complete")
        << "\n  outcome:  " << v["outcome"].get<std::string>();
    if (v.contains("details")) out << " (" << escaped_text(v["details"].get<std::string>()) << ")";
    out << "\n  console:  \"" << escaped_text(v["console_last_line"].get<std::string>())
        << "\"\n  display:  \"" << escaped_text(v["display"].get<std::string>())
        << "\"\n  then:     " << v["then"].get<std::string>()
        << "\n  erased:   " << sector_ranges_text(v["erased"].get<std::vector<int>>())
        << "\n  written:  " << sector_ranges_text(v["written"].get<std::vector<int>>()) << "\n";
    if (v.contains("board_would_start_it"))
      out << "  but the image carries no ARM code: a board would not start it\n";
  }
  if (!r["warnings"].empty()) {
    out << "\nWarnings\n";
    for (const Json& w : r["warnings"]) out << "  " << escaped_text(w.get<std::string>()) << "\n";
  }
}

}  // namespace flashupd
