/*
 * Tests how the update behaves when the flash misbehaves at places a clean run is known to have
 * used. fault_cases picks those places region by region from the clean run's record and pairs them
 * with the fault kinds that fit, giving cases with no results yet. run_fault_cases then repeats
 * the update for each case with that one fault added and fills in the results in place. The
 * counts, the exit status and the JSON read those results, so they mean something only after the
 * runs.
 */
#include "campaign/fault_matrix.h"

#include <algorithm>
#include <set>

#include "campaign/parallel_for.h"
#include "runs/execute_run.h"
#include "runs/run_exit_status.h"
#include "sim/board_layout.h"
#include "sim/flash_fault.h"
#include "sim/text_format.h"

namespace flashupd {

namespace {

constexpr const char* kPlaces[] = {"first", "middle", "last"};
constexpr Region kWritten[] = {Region::kBoot, Region::kFpga, Region::kCode};
// A kind that takes a count runs with each count from 1 to this.
constexpr uint32_t kMaxCount = 3;

// The values inside the region, sorted and each once.
template <typename T, typename Start>
std::vector<T> in_region(const std::vector<T>& values, RegionSpan span, Start start) {
  std::vector<T> inside;
  for (T v : values)
    if (start(v) >= span.start && start(v) < span.end) inside.push_back(v);
  // unique drops only equal neighbours, so the sort has to come first; three_places relies on the
  // order too.
  std::sort(inside.begin(), inside.end());
  inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
  return inside;
}

// The first, a middle and the last of the places, as many as there are.
template <typename T>
std::vector<T> three_places(const std::vector<T>& places) {
  if (places.empty()) return {};
  // Three entries whenever there are any, with repeats if places are few: one place a gives a, a,
  // a, and two give a, b, b since 2 / 2 is 1. fault_cases drops the repeats.
  return {places.front(), places[places.size() / 2], places.back()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    // Either character ends a line, so a CR LF pair makes an empty line, which is dropped.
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

uint64_t FaultMatrix::false_successes() const {
  return static_cast<uint64_t>(
      std::count_if(cases.begin(), cases.end(), [](const FaultCase& c) { return c.falseSuccess(); }));
}

uint64_t FaultMatrix::not_exercised() const {
  return static_cast<uint64_t>(
      std::count_if(cases.begin(), cases.end(), [](const FaultCase& c) { return !c.exercised(); }));
}

int FaultMatrix::exit_status() const {
  // An empty matrix gives the failing status too: with no case run, two zero counts show nothing.
  return cases.empty() || false_successes() != 0 || not_exercised() != 0 ? kExitStopped : 0;
}

FaultMatrix fault_cases(const SweepBase& base) {
  FaultMatrix matrix;
  for (Region region : kWritten) {
    const RegionSpan span = region_span(region);
    const std::vector<uint32_t> words =
        three_places(in_region(base.zeroWords, span, [](uint32_t offset) { return offset; }));
    const std::vector<int> sectors = three_places(
        in_region(base.erasedSectors, span, [](int sector) { return sim::layout::sector_start(sector); }));
    const std::string name = region_name(region);
    if (words.empty())
      matrix.unplaced.push_back(
          name + ": the update programs no word there with a 0 bit, so no program or weak faults");
    if (sectors.empty())
      matrix.unplaced.push_back(name +
                                ": the update sends no sector there an erase command, so no erase faults");
    std::set<std::string> seen;
    // A repeated spec is kept once, under its first place: with two words in the region the second
    // is labelled middle and no word case is labelled last.
    auto add = [&](std::string spec, size_t place) {
      if (seen.insert(spec).second)
        matrix.cases.push_back({spec, region, kPlaces[place], {}, {}, false, false, {}});
    };
    // Every kind of the target at the place, a counted kind with each count.
    auto add_kinds = [&](sim::FaultTarget target, uint32_t where, size_t place) {
      for (const sim::FlashFaultKind& kind : sim::flash_fault_kinds()) {
        if (kind.target != target) continue;
        const std::string spec = sim::flash_fault_text({kind.kind, where, 1});
        if (!kind.counted) add(spec, place);
        // A counted kind gives three specs, ending in :1, :2 and :3; for the others the condition
        // is false at once and the loop adds nothing.
        for (uint32_t n = 1; kind.counted && n <= kMaxCount; ++n) add(spec + ":" + std::to_string(n), place);
      }
    };
    for (size_t place = 0; place < 3; ++place) {
      if (place < words.size()) add_kinds(sim::FaultTarget::kWord, words[place], place);
      if (place < sectors.size())
        add_kinds(sim::FaultTarget::kSector, static_cast<uint32_t>(sectors[place]), place);
    }
  }
  return matrix;
}

void run_fault_cases(const SweepBase& base, std::vector<FaultCase>& cases, unsigned jobs) {
  // Lines the clean run prints: a fault's error line is one that is not among them.
  const std::vector<std::string> cleanLinesList = lines_of(base.cleanConsole);
  const std::set<std::string> cleanLines(cleanLinesList.begin(), cleanLinesList.end());
  parallel_for(cases.size(), jobs, [&](size_t i) {
    // After a stop the cases not yet begun keep their empty results.
    if (base.run.sim.stop && base.run.sim.stop->load()) return;
    // Each piece writes to its own element only and the vector keeps its size, so no lock is
    // needed.
    FaultCase& c = cases[i];
    PreparedRun run = base.run;
    run.sim.faults.push_back(*sim::parse_flash_fault(c.spec, nullptr));
    sim::RunResult r = execute_run(run);
    c.outcome = sim::outcome_name(r.outcome);
    for (const std::string& line : lines_of(r.console)) {
      if (!cleanLines.count(line)) {
        c.errorLine = line;
        break;
      }
    }
    c.reportedSuccess = exit_status(r.outcome) == 0;
    c.flashHoldsImage = r.flash == base.newFlash;
    // clean_run empties the base run's fault list, so the fault pushed above is the only one and
    // comes first.
    c.effect = explain_run(run.sim, r).faults.front();
  });
}

Json fault_matrix_json(const FaultMatrix& matrix, const PreparedRun& run) {
  Json list = Json::array();
  for (const FaultCase& c : matrix.cases) {
    Json j = {{"fault", c.spec},
              {"region", region_name(c.region)},
              {"place", c.place},
              {"outcome", c.outcome},
              {"error_line", c.errorLine},
              {"reported_success", c.reportedSuccess},
              {"flash_holds_image", c.flashHoldsImage},
              {"false_success", c.falseSuccess()}};
    // Whether it took effect, in run's own words; the case keeps its spec as given.
    Json effect = fault_note_json(c.effect);
    // update overwrites equal keys, so this one must go first or it would replace the case's spec.
    effect.erase("fault");
    j.update(effect);
    list.push_back(j);
  }
  Json j = {{"engine", sim::engine_name(run.engine)},
            {"faults", list},
            {"false_successes", matrix.false_successes()},
            {"not_exercised", matrix.not_exercised()},
            {"unplaced", matrix.unplaced}};
  if (run.cpu) j["cpu"] = emu::cpu_name(*run.cpu);
  if (run.cpu_mhz != 0) j["cpu_clock_mhz"] = run.cpu_mhz;
  return j;
}

}  // namespace flashupd
