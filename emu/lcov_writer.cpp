/*
 * Converts execution counts of code blocks into lcov text. read_table() first walks the DWARF
 * units and fills a LineTable with address ranges and functions, both of which refer to source
 * files by index into one shared list. write_lcov() then looks up each instruction address of each
 * block in that table, adds up counts per line and per block start, and prints one record for each
 * file that has code lines. The ranges must be sorted before the first lookup, which read_table()
 * does as its last step.
 */
#include "emu/lcov_writer.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <libelf.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace emu {

namespace {

// The step with which write_lcov() walks through a block.
constexpr uint32_t kInstructionBytes = 4;  // ARM state only

// Covers begin up to but not including end.
struct LineRange {
  uint32_t begin;
  uint32_t end;
  int file;  // index into the file names
  int line;
};

// The entry is compared with the start addresses of blocks to find how often the function was
// entered.
struct Function {
  std::string name;
  int file;
  int line;
  uint32_t entry;
};

struct LineTable {
  std::vector<std::string> files;
  std::vector<LineRange> ranges;  // sorted by begin
  std::vector<Function> functions;

  // Returns the index of a name and appends it when new. Names are never removed or reordered, so
  // indices already stored in ranges and functions stay valid.
  int file_index(const std::string& name) {
    auto at = std::find(files.begin(), files.end(), name);
    if (at != files.end()) return static_cast<int>(at - files.begin());
    files.push_back(name);
    return static_cast<int>(files.size() - 1);
  }
  // Needs ranges sorted by begin: upper_bound finds the first range that starts after the address,
  // so the one before it is the candidate. With 0x100-0x108 and 0x110-0x114, 0x104 falls in the
  // first; 0x10c also selects the first but lies past its end, so the result is null.
  const LineRange* find(uint32_t address) const {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uint32_t a, const LineRange& r) { return a < r.begin; });
    if (after == ranges.begin()) return nullptr;
    const LineRange& r = *(after - 1);
    return address < r.end ? &r : nullptr;
  }
};

struct DwarfFile {
  Elf* elf = nullptr;
  Dwarf* dwarf = nullptr;
  ~DwarfFile() {
    // The Dwarf handle goes first because it was opened on the Elf handle and still uses it;
    // dwarf_end() leaves that one to be closed here.
    if (dwarf) dwarf_end(dwarf);
    if (elf) elf_end(elf);
  }
};

void read_lines(Dwarf_Die* cu, LineTable* table) {
  Dwarf_Lines* lines;
  size_t count;
  if (dwarf_getsrclines(cu, &lines, &count) != 0) return;
  // A row gives just a start address, so its range ends where the next row begins. Writing i + 1 <
  // count also keeps a count of 0 from wrapping.
  for (size_t i = 0; i + 1 < count; ++i) {
    Dwarf_Line* row = dwarf_onesrcline(lines, i);
    Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
    bool ends = false;
    Dwarf_Addr begin, end;
    int line;
    // An end-of-sequence row marks the first address past the code, so no range may start from it.
    if (dwarf_lineendsequence(row, &ends) != 0 || ends) continue;
    if (dwarf_lineaddr(row, &begin) != 0 || dwarf_lineaddr(next, &end) != 0 || end <= begin) continue;
    if (dwarf_lineno(row, &line) != 0 || line == 0) continue;
    // Paths relative to nothing known (the toolchain's own routines, built elsewhere)
    // name no source a report could show.
    const char* file = dwarf_linesrc(row, nullptr, nullptr);
    if (!file || file[0] != '/') continue;
    table->ranges.push_back(
        {static_cast<uint32_t>(begin), static_cast<uint32_t>(end), table->file_index(file), line});
  }
}

// Functions with code of their own, anywhere in the unit (namespaces, classes).
void read_functions(Dwarf_Die* die, LineTable* table) {
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram) {
      Dwarf_Addr low;
      // Declarations and functions that exist only inlined have no low address and are left out.
      if (dwarf_lowpc(&child, &low) == 0) {
        Dwarf_Attribute attr;
        const char* name = nullptr;
        // The linkage name is preferred because it tells overloads apart, and write_lcov() lists
        // each name once per file. The integrating lookup also follows references to a separate
        // declaration or abstract entry.
        if (dwarf_attr_integrate(&child, DW_AT_linkage_name, &attr)) name = dwarf_formstring(&attr);
        if (!name) name = dwarf_diename(&child);
        const char* file = dwarf_decl_file(&child);
        int line = 0;
        dwarf_decl_line(&child, &line);
        if (name && file)
          table->functions.push_back({name, table->file_index(file), line, static_cast<uint32_t>(low)});
      }
    } else if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) {
      read_functions(&child, table);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

bool read_table(const std::vector<uint8_t>& elfBytes, LineTable* table, std::string* error) {
  // libelf requires this call before its other functions are used.
  elf_version(EV_CURRENT);
  DwarfFile f;
  // libelf reads from the buffer without changing it.
  f.elf = elf_memory(const_cast<char*>(reinterpret_cast<const char*>(elfBytes.data())), elfBytes.size());
  if (f.elf) f.dwarf = dwarf_begin_elf(f.elf, DWARF_C_READ, nullptr);
  if (!f.dwarf) {
    *error = "no debugging sections to map code to source lines";
    return false;
  }
  Dwarf_Off offset = 0, next;
  size_t headerSize;
  // Each pass moves to the next unit's offset; the unit's top entry lies just after its header, at
  // offset + headerSize.
  while (dwarf_nextcu(f.dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(f.dwarf, offset + headerSize, &cu)) {
      read_lines(&cu, table);
      read_functions(&cu, table);
    }
    offset = next;
  }
  if (table->ranges.empty()) {
    *error = "no line table to map code to source lines";
    return false;
  }
  // Units need not come in address order, and find() does a binary search.
  std::sort(table->ranges.begin(), table->ranges.end(),
            [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
  return true;
}

}  // namespace

bool write_lcov(const BlockCoverage& coverage, const std::vector<uint8_t>& elf, const std::string& testName,
                std::string* tracefile, std::string* error) {
  // On failure the function returns before it touches *tracefile, so the caller's text is kept.
  LineTable table;
  if (!read_table(elf, &table, error)) return false;

  // Every line with code starts at 0; a block adds its count once to each line it
  // touches, as a line is counted once each time control passes through it.
  std::vector<std::map<int, uint64_t>> lines(table.files.size());
  // Gives lines that never ran an entry too, so that they appear with count 0; emplace() keeps one
  // entry for a line with several ranges.
  for (const LineRange& r : table.ranges) lines[r.file].emplace(r.line, 0);
  std::map<uint32_t, uint64_t> entries;  // block starts and how often they were entered
  for (const auto& [key, count] : coverage.blocks) {
    // The key packs the start in its upper half and the length in bytes in its lower:
    // 0x0000800000000010 is a block at 0x8000 of 16 bytes, walked as 0x8000, 0x8004, 0x8008 and
    // 0x800c.
    uint32_t start = static_cast<uint32_t>(key >> 32), length = static_cast<uint32_t>(key);
    // Blocks with the same start but different lengths have separate keys, so their counts are
    // added up.
    entries[start] += count;
    // A set, so that a line with three instructions in the block gets the block's count once, not
    // three times.
    std::set<std::pair<int, int>> touched;
    for (uint32_t a = start; a < start + length; a += kInstructionBytes) {
      if (const LineRange* r = table.find(a)) touched.emplace(r->file, r->line);
    }
    for (const auto& [file, line] : touched) lines[file][line] += count;
  }

  // Holds pointers into table.functions, which must not grow from here on.
  std::vector<std::vector<const Function*>> functions(table.files.size());
  for (const Function& f : table.functions) functions[f.file].push_back(&f);

  std::string& out = *tracefile;
  out.clear();
  for (size_t file = 0; file < table.files.size(); ++file) {
    // A file can be in the table just for a function's declaration; with no code lines it gets no
    // record.
    if (lines[file].empty()) continue;
    out += "TN:" + testName + "\nSF:" + table.files[file] + "\n";
    std::set<std::string> named;
    size_t hitFunctions = 0;
    // Collected apart so that all FN lines of the file come before its FNDA lines.
    std::string counts;
    for (const Function* f : functions[file]) {
      // A name met again in the same file is skipped; the first one's entry address supplies the
      // count.
      if (!named.insert(f->name).second) continue;
      auto entered = entries.find(f->entry);
      uint64_t times = entered == entries.end() ? 0 : entered->second;
      out += "FN:" + std::to_string(f->line) + "," + f->name + "\n";
      counts += "FNDA:" + std::to_string(times) + "," + f->name + "\n";
      if (times) ++hitFunctions;
    }
    out += counts + "FNF:" + std::to_string(named.size()) + "\nFNH:" + std::to_string(hitFunctions) + "\n";
    size_t hitLines = 0;
    for (const auto& [line, count] : lines[file]) {
      out += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
      if (count) ++hitLines;
    }
    out +=
        "LF:" + std::to_string(lines[file].size()) + "\nLH:" + std::to_string(hitLines) + "\nend_of_record\n";
  }
  return true;
}

}  // namespace emu
