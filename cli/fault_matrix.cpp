/*
 * Tests how the updater copes with flash faults, one added fault to a simulated run. fault_cases
 * derives the list of faults from the clean run, run_fault_cases runs them in parallel and fills
 * in the results in place, and the JSON and text writers then read the finished list. The case
 * order is set when the list is built, so it does not depend on which run ends first.
 */
#include "cli/fault_matrix.h"

#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/parallel_for.h"
#include "sim/board_layout.h"
#include "sim/flash_fault.h"
#include "sim/nor_flash.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// Indexed by the same place number as the words and sectors arrays in fault_cases, so the three
// must keep the same order.
constexpr const char* kPlaces[] = {"first", "middle", "last"};
constexpr const char* kWordKinds[] = {"program-fail", "program-late-fail", "program-timeout"};
constexpr const char* kSectorKinds[] = {"erase-fail", "erase-late-fail", "erase-timeout"};
constexpr Region kWritten[] = {Region::kBoot, Region::kFpga, Region::kCode};

std::string hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%X", v);
  return t;
}

// The sectors of a region that the clean run programs: its words are those.
std::pair<int, int> written_sectors(const CleanRun& clean, RegionSpan span) {
  // Both stay -1 when the clean run programmed nothing in the span, which fault_cases tests for.
  // Otherwise they bound the range, and sectors between them count even if they were not
  // programmed themselves.
  int first = -1, last = -1;
  for (const WriteInfo& w : clean.writeMap) {
    if (w.command != Command::kProgram || !w.commandEnd || w.sector < 0) continue;
    const uint32_t start = sim::layout::sector_start(w.sector);
    if (start < span.start || start >= span.end) continue;
    if (first < 0 || w.sector < first) first = w.sector;
    if (w.sector > last) last = w.sector;
  }
  return {first, last};
}

// Either line-end character closes a line and empty lines are dropped, so a carriage return
// followed by a newline makes one break and no blank entry. Text after the last break is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// Word faults are spread over the sectors the clean run programmed, erase faults over the whole
// region. Each place gives three program faults, three weak ones and three erase faults, so a
// region yields at most 27 cases and the three regions 81, before repeats are dropped.
std::vector<FaultCase> fault_cases(const SweepBase& base) {
  std::vector<FaultCase> cases;
  for (Region region : kWritten) {
    const RegionSpan span = region_span(region);
    const int firstRegionSector = sim::layout::sector_of(span.start),
              lastRegionSector = sim::layout::sector_of(span.end - 1);
    auto [first, last] = written_sectors(base.clean, span);
    // A region the clean run leaves alone is faulted where the update would write it.
    if (first < 0) {
      first = firstRegionSector;
      last = lastRegionSector;
    }
    const uint32_t wordFrom = sim::layout::sector_start(first), wordTo = sim::layout::sector_start(last + 1);
    // The end is exclusive and a word is two bytes, so the last word starts at wordTo - 2; the
    // mask keeps the middle address even. From 0x20000 to 0x60000 the places are 0x20000, 0x40000
    // and 0x5FFFE.
    const uint32_t words[] = {wordFrom, (wordFrom + (wordTo - wordFrom) / 2) & ~1u, wordTo - 2};
    // Sectors 0 to 6 give 0, 3 and 6. A region of one sector gives the same number three times.
    const int sectors[] = {firstRegionSector, (firstRegionSector + lastRegionSector) / 2, lastRegionSector};
    // Repeated specs are kept once, under the first place that produced them, so a one-sector
    // region has its erase faults listed as \"first\" only.
    std::set<std::string> seen;
    auto add = [&](std::string spec, int place) {
      if (seen.insert(spec).second) cases.push_back({spec, region, kPlaces[place], {}, {}, false, false});
    };
    for (int place = 0; place < 3; ++place) {
      for (const char* kind : kWordKinds) add(std::string(kind) + "@" + hex(words[place]), place);
      for (int n = 1; n <= 3; ++n) add("weak@" + hex(words[place]) + ":" + std::to_string(n), place);
      for (const char* kind : kSectorKinds)
        add(std::string(kind) + "@" + std::to_string(sectors[place]), place);
    }
  }
  return cases;
}

// Each worker writes only to its own element and the vector is not resized, so the results need no
// lock. The shared base is only read.
void run_fault_cases(const SweepBase& base, std::vector<FaultCase>& cases, unsigned jobs) {
  // Lines the clean run prints: a fault's error line is one that is not among them.
  const std::vector<std::string> cleanLinesList = lines_of(base.cleanConsole);
  const std::set<std::string> cleanLines(cleanLinesList.begin(), cleanLinesList.end());
  parallel_for(cases.size(), jobs, [&](size_t i) {
    // After a stop request, cases not yet started keep the blank results fault_cases gave them, so
    // the list may be incomplete.
    if (base.run.sim.stop && base.run.sim.stop->load()) return;
    FaultCase& c = cases[i];
    // A copy for each case, so that the added fault does not reach the other runs. The parsed
    // fault is used without a test, so fault_cases must build only specs that parse_flash_fault
    // accepts.
    PreparedRun run = base.run;
    run.sim.faults.push_back(*sim::parse_flash_fault(c.spec, nullptr));
    sim::RunResult r = execute_run(run);
    c.outcome = sim::outcome_name(r.outcome);
    // Takes the first line whose exact text the clean run did not print; the field stays empty if
    // there is none.
    for (const std::string& line : lines_of(r.console)) {
      if (!cleanLines.count(line)) {
        c.errorLine = line;
        break;
      }
    }
    c.reportedSuccess = exit_status(r.outcome) == 0;
    // The whole flash is compared, so a single differing byte anywhere makes this false.
    c.flashHoldsImage = r.flash == base.newFlash;
  });
}

Json fault_matrix_json(const std::vector<FaultCase>& cases, const PreparedRun& run) {
  Json list = Json::array();
  uint64_t falseSuccesses = 0;
  for (const FaultCase& c : cases) {
    falseSuccesses += c.falseSuccess() ? 1 : 0;
    list.push_back({{"fault", c.spec},
                    {"region", region_name(c.region)},
                    {"place", c.place},
                    {"outcome", c.outcome},
                    {"error_line", c.errorLine},
                    {"reported_success", c.reportedSuccess},
                    {"flash_holds_image", c.flashHoldsImage},
                    {"false_success", c.falseSuccess()}});
  }
  Json j = {{"engine", sim::engine_name(run.engine)}, {"faults", list}, {"false_successes", falseSuccesses}};
  // The CPU and its clock are written only when set, so a reader of the JSON must allow for both
  // keys being absent.
  if (run.cpu) j["cpu"] = emu::cpu_name(*run.cpu);
  if (run.cpu_mhz != 0) j["cpu_clock_mhz"] = run.cpu_mhz;
  return j;
}

void print_fault_matrix(const std::vector<FaultCase>& cases, std::ostream& out) {
  char row[400];
  std::snprintf(row, sizeof row, "%-30s %-7s %-6s %-13s %-6s %s\n", "fault", "region", "place", "outcome",
                "image", "error line");
  out << row;
  uint64_t falseSuccesses = 0;
  for (const FaultCase& c : cases) {
    falseSuccesses += c.falseSuccess() ? 1 : 0;
    // The string from escaped_text lives until the end of this statement, so its pointer is valid
    // during the call. Column widths pad but do not cut, so a longer spec pushes its row to the
    // right.
    std::snprintf(row, sizeof row, "%-30s %-7s %-6s %-13s %-6s %s%s\n", c.spec.c_str(), region_name(c.region),
                  c.place.c_str(), c.outcome.c_str(), c.flashHoldsImage ? "yes" : "no",
                  escaped_text(c.errorLine).c_str(),
                  c.falseSuccess() ? "  <- success reported, image not in flash" : "");
    out << row;
  }
  out << "\n"
      << cases.size() << " faults, " << falseSuccesses << " reported success without the image in flash\n";
}

}  // namespace flashupd
