/*
 * Turns the finished JSON reports on an update image and on a flash dump into text on a stream.
 * The two printers share no state and call nothing of each other; each walks its report once, from
 * top to bottom. The verdicts and limit checks were worked out before, so a key renamed in a
 * report must be renamed here too. Keys tested with contains, is_null or empty are optional and
 * decide which lines appear; the others must be there.
 */
#include "cli/inspect_print.h"

#include <ostream>

#include "base/hex.h"
#include "cli/run_command.h"
#include "image_file/legacy_report.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

void print_image_report(const Json& r, std::ostream& out) {
  out << "update image " << escaped_text(r["file"].get<std::string>()) << " ("
      << r["file_size"].get<uint64_t>() << " bytes)\n";
  const Json& e = r["elf"];
  out << "\nELF\n";
  // How far the ELF header could be read: with "machine" come type and entry as well, with "class"
  // alone only the word size and byte order, and with neither no line is printed.
  if (e.contains("machine")) {
    out << "  " << e["class"].get<int>() << "-bit, " << e["byte_order"].get<std::string>() << ", "
        << e["machine"].get<std::string>() << " " << e["type"].get<std::string>() << ", entry "
        << hex_width(e["entry"].get<uint32_t>(), 8, HexCase::kLower) << "\n";
  } else if (e.contains("class")) {
    out << "  " << e["class"].get<int>() << "-bit, " << e["byte_order"].get<std::string>() << "\n";
  }
  if (e.contains("error"))
    out << "  the board's loader reads no program: " << escaped_text(e["error"].get<std::string>()) << "\n";
  // Read without a test, so the report needs a "segments" array even beside an "error"; an empty
  // one prints nothing.
  for (const Json& s : e["segments"])
    out << "  LOAD offset " << hex_width(s["offset"].get<uint32_t>(), 8, HexCase::kLower) << "  vaddr "
        << hex_width(s["vaddr"].get<uint32_t>(), 8, HexCase::kLower) << "  filesz "
        << hex_width(s["filesz"].get<uint32_t>(), 8, HexCase::kLower) << "  memsz "
        << hex_width(s["memsz"].get<uint32_t>(), 8, HexCase::kLower) << "  " << s["flags"].get<std::string>()
        << "\n";
  if (e.contains("loader_refusal"))
    out << "  the board's loader refuses it: " << escaped_text(e["loader_refusal"].get<std::string>())
        << "\n";
  // The reason in "no_arm_code" is read only when the flag is false, so it may be missing
  // otherwise.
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
      // Right-aligns the name under the heading: two spaces and 15 columns end at column 17, where
      // "SECTION" ends. ".info" gets 10 spaces in front. The width counts the escaped text, and a
      // longer name is kept whole and pushes its row to the right.
      if (name.size() < 15) name.insert(0, 15 - name.size(), ' ');
      char fields[64];
      // Only the numbers go through the fixed buffer; the name is streamed apart from them, so its
      // length cannot cut the row short. The temporary strings behind c_str() live until the call
      // returns.
      std::snprintf(fields, sizeof fields, "  %s  %s  %s\n",
                    hex_width(s["load_address"].get<uint32_t>(), 8, HexCase::kLower).c_str(),
                    hex_width(s["file_offset"].get<uint32_t>(), 8, HexCase::kLower).c_str(),
                    hex_width(s["size"].get<uint32_t>(), 8, HexCase::kLower).c_str());
      out << "  " << name << fields;
    }
  }

  out << "\nPayloads\n";
  if (r["payloads"].empty()) out << "  none\n";
  // An iterator instead of a range loop, because the section name is the key of each entry and not
  // part of its value.
  for (auto it = r["payloads"].begin(); it != r["payloads"].end(); ++it) {
    const Json& p = it.value();
    char head[64];
    std::snprintf(head, sizeof head, "  %-7s %8s bytes  ", it.key().c_str(),
                  hex(p["size"].get<uint64_t>()).c_str());
    out << head;
    // ".info" holds a text marker and no legacy header, so it is handled before "legacy" is looked
    // at. For the other payloads a null "legacy" means too few bytes for a header.
    if (it.key() == ".info") {
      out << "\"" << escaped_text(p["bytes"].get<std::string>()) << "\""
          << (p["code_ok"].get<bool>() ? "" : "  (not the 16-byte \"CODE OK\" marker)") << "\n";
    } else if (p["legacy"].is_null()) {
      out << "shorter than a legacy header\n";
    } else {
      out << legacy_line(p["legacy"]);
      // Without the right magic the size field means nothing, so a mismatch is mentioned only when
      // the magic is good. A size field of 0x1000 belongs to a section of 0x1040 bytes.
      if (p["legacy"]["magic_ok"].get<bool>() && !p["legacy"]["size_matches_section"].get<bool>())
        out << ", size field + 64 differs from the section size";
      out << "\n";
    }
  }

  out << "\nCode directory (flash " << hex(kCodeRegionStart) << ")\n";
  // The directory has four slots. With fewer entries the note comes first and the entries that
  // exist are still listed.
  if (r["code_directory"].size() < 4) out << "  incomplete: the update stops before it is built\n";
  for (const Json& d : r["code_directory"]) {
    char line[160];
    std::snprintf(line, sizeof line, "  slot %d  %-7s load %s  size %10s  flash %s\n", d["slot"].get<int>(),
                  d["section"].get<std::string>().c_str(),
                  hex_width(d["load_address"].get<uint32_t>(), 8, HexCase::kLower).c_str(),
                  hex(d["size"].get<uint64_t>()).c_str(), hex(d["flash_offset"].get<uint64_t>()).c_str());
    out << line;
  }
  if (r.contains("code_stream")) {
    const Json& c = r["code_stream"];
    out << "  code stream ends at " << hex(c["end"].get<uint64_t>()) << " (" << c["end"].get<uint64_t>()
        << " bytes) against a flash of " << c["flash_size"].get<uint64_t>()
        << " bytes: " << (c["fits"].get<bool>() ? "fits" : "DOES NOT FIT") << "\n";
    // Both keys hold a first and a last sector, inclusive: [9, 12] and [13, 70] print "sectors 9
    // to 12 written, 13 to 70 left erased". An empty second array drops that half.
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
  // A missing ".fpga" shows as an absent key, a missing ".boot" below as a null value; the two
  // tests are not interchangeable.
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
  // A refused image never reached the updater, so only "refusal" is read and the keys of the other
  // branch may be absent.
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
    // Only the presence of the key counts, its value is not read: the report must leave it out for
    // an image that a board would start.
    if (v.contains("board_would_start_it"))
      out << "  but the image carries no ARM code: a board would not start it\n";
  }
  if (!r["warnings"].empty()) {
    out << "\nWarnings\n";
    for (const Json& w : r["warnings"]) out << "  " << escaped_text(w.get<std::string>()) << "\n";
  }
}

// Follows the flash from its low sectors upwards: boot region, sector 7, FPGA sector, code
// directory, then the code stream and what lies behind it.
void print_flash_report(const Json& r, std::ostream& out) {
  out << "flash dump " << escaped_text(r["file"].get<std::string>()) << " (" << r["file_size"].get<uint64_t>()
      << " bytes)\n\n";
  const Json& b = r["boot_region"];
  out << "boot region (sectors 0 to 6): ";
  if (b["blank"].get<bool>())
    out << "blank\n";
  else
    out << "holds data, zero fill from " << hex(b["data_end"].get<uint64_t>()) << "\n";
  out << "sector 7: " << (r["sector7_blank"].get<bool>() ? "blank" : "not blank") << "\n";
  const Json& fp = r["fpga_sector"];
  // "legacy" goes to legacy_line without a null test, so it must be filled in whenever the sector
  // is not blank.
  out << "FPGA sector (8): " << (fp["blank"].get<bool>() ? "blank" : legacy_line(fp["legacy"])) << "\n";

  const Json& d = r["code_directory"];
  out << "\ncode directory at " << hex(kCodeRegionStart) << ": ";
  // Finishes the line begun above with "erased", or ends it so that the entries start on their own
  // lines.
  if (d["blank"].get<bool>()) {
    out << "erased\n";
  } else {
    out << "\n";
    for (const Json& e : d["entries"]) {
      char line[160];
      std::snprintf(line, sizeof line, "  slot %d  %-7s load %s  size %10s  flash %s  ", e["slot"].get<int>(),
                    e["section"].get<std::string>().c_str(),
                    hex_width(e["load_address"].get<uint32_t>(), 8, HexCase::kLower).c_str(),
                    hex(e["size"].get<uint64_t>()).c_str(), hex(e["flash_offset"].get<uint64_t>()).c_str());
      out << line;
      // The key present picks the remark: the marker check or the legacy header, whose null means
      // too short. An entry with neither ends after its flash offset.
      if (e.contains("code_ok"))
        out << (e["code_ok"].get<bool>() ? "\"CODE OK\" marker" : "no \"CODE OK\" marker");
      else if (e.contains("legacy"))
        out << (e["legacy"].is_null() ? "too short for a legacy header" : legacy_line(e["legacy"]));
      out << "\n";
    }
  }
  out << "\"CODE OK\" marker: " << (r["code_ok"].get<bool>() ? "present" : "ABSENT") << "\n";
  if (r.contains("code_stream")) {
    const Json& c = r["code_stream"];
    out << "code stream ends at " << hex(c["end"].get<uint64_t>()) << " in sector "
        << c["last_sector"].get<int>() << "; zero fill to the sector end "
        << (c["zero_fill_ok"].get<bool>() ? "ok" : "NOT ZERO") << "\n";
    out << "sectors behind it: ";
    // The list of sectors is read only when the flag is false; [20, 23] prints "NOT erased: 20
    // 23".
    if (c["sectors_behind_erased"].get<bool>()) {
      out << "erased\n";
    } else {
      out << "NOT erased:";
      for (const Json& s : c["sectors_behind_not_erased"]) out << " " << s.get<int>();
      out << "\n";
    }
  }
}

}  // namespace flashupd
