#include "runs/run_notes.h"

#include <algorithm>
#include <map>

#include "base/hex.h"
#include "flash/sector_ops.h"
#include "runs/blank_skips.h"
#include "sim/board_layout.h"
#include "sim/flash_fault.h"
#include "sim/nor_flash.h"

namespace flashupd {

namespace {

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string never_fired(const sim::FlashFault& fault, const sim::RunResult& r, const RunNotes& notes) {
  bool ended_early = r.outcome != sim::Outcome::kReturned && r.outcome != sim::Outcome::kReset &&
                     r.outcome != sim::Outcome::kStatusLoop;
  std::string tail = ended_early ? " before the run ended" : "";
  const sim::FlashFaultKind& kind = sim::flash_fault_kind(fault.kind);
  if (kind.target == sim::FaultTarget::kSector) {
    int sector = static_cast<int>(fault.where);
    if (contains(notes.blank_skipped, sector))
      return "blank sector skipped: sector " + std::to_string(sector) +
             " read erased, so the updater sent it no erase command";
    return "sector " + std::to_string(sector) + " was never erased" + tail;
  }
  int sector = sim::layout::sector_of(fault.where);
  if (!contains(r.writtenSectors, sector))
    return "address never programmed: sector " + std::to_string(sector) + " was not written" + tail;
  if (kind.unseenOnceProgrammed)
    return "offset " + hex(fault.where) + " was programmed, but " + kind.unseenOnceProgrammed;
  return "address never programmed: sector " + std::to_string(sector) +
         " was written, but not up to offset " + hex(fault.where) + tail;
}

using sim::seconds;

CutNote cut_note(bool afterWrites, uint64_t asked, const sim::RunResult& r) {
  CutNote n;
  n.afterWrites = afterWrites;
  n.asked = asked;
  n.cut = afterWrites ? "after write " + std::to_string(asked) : "at " + std::to_string(asked) + " ns";
  n.came = r.powerCutBy == (afterWrites ? sim::PowerCutBy::kWriteCount : sim::PowerCutBy::kTime);
  n.flashWrites = r.flashWrites;
  n.endNs = r.simTimeNs;
  if (n.came) return n;
  const std::string ended = std::string("the run ended (") + sim::outcome_name(r.outcome) + ")";
  if (r.outcome == sim::Outcome::kPowerCut)
    n.why = "the power was cut before it (" + r.details + ")";
  else if (afterWrites)
    n.why = ended + " after " + std::to_string(r.flashWrites) + " flash writes";
  else
    n.why = ended + " at " + seconds(r.simTimeNs);
  return n;
}

}  // namespace

RunNotes explain_run(const sim::RunOptions& options, const sim::RunResult& r) {
  RunNotes notes;
  notes.blank_skipped = blank_skips(r).sectors;

  for (size_t i = 0; i < options.faults.size(); ++i) {
    const sim::FlashFault& fault = options.faults[i];
    FaultNote n;
    n.fault = sim::flash_fault_text(fault);
    if (i < r.faultEffects.size() && r.faultEffects[i].times > 0) {
      const sim::FaultEffect& effect = r.faultEffects[i];
      n.took_effect = true;
      n.timeNs = effect.timeNs;
      n.sector = effect.sector;
      n.offset = effect.offset;
      n.text = effect.text;
      n.times = effect.times;
    } else {
      n.why = never_fired(fault, r, notes);
    }
    notes.faults.push_back(n);
  }
  if (options.powerCutAfterWrites) notes.cuts.push_back(cut_note(true, *options.powerCutAfterWrites, r));
  if (options.powerCutAtNs) notes.cuts.push_back(cut_note(false, *options.powerCutAtNs, r));

  if (r.outcome == sim::Outcome::kTimeout && !r.writtenSectors.empty()) {
    std::map<int, unsigned> writes;
    for (int s : r.writtenSectors) ++writes[s];
    int last = r.writtenSectors.back();
    if (writes[last] > 1)
      notes.ending =
          "sector " + std::to_string(last) + " was written " + std::to_string(writes[last]) +
          " times and never read back right: the write-verify cycle retried it until the time ran out";
  }
  return notes;
}

Json fault_note_json(const FaultNote& n) {
  Json f;
  f["fault"] = n.fault;
  f["took_effect"] = n.took_effect;
  if (n.took_effect) {
    f["t_ns"] = n.timeNs;
    f["sector"] = n.sector;
    f["offset"] = n.offset;
    f["text"] = n.text;
    f["times"] = n.times;
  } else {
    f["why"] = n.why;
  }
  return f;
}

void add_notes_json(const RunNotes& notes, Json& j) {
  Json faults = Json::array();
  for (const FaultNote& n : notes.faults) faults.push_back(fault_note_json(n));
  j["faults"] = faults;
  if (!notes.cuts.empty()) {
    Json cuts = Json::array();
    for (const CutNote& n : notes.cuts) {
      Json c;
      c[n.afterWrites ? "after_writes" : "at_ns"] = n.asked;
      c["came"] = n.came;
      c["flash_writes"] = n.flashWrites;
      c["t_ns"] = n.endNs;
      if (!n.came) c["why"] = n.why;
      cuts.push_back(c);
    }
    j["power_cuts"] = cuts;
  }
  j["blank_sectors_skipped"] = notes.blank_skipped;
  if (!notes.ending.empty()) j["ending"] = notes.ending;
}

std::string fault_note_text(const FaultNote& n) {
  if (!n.took_effect) return "never took effect: " + n.why;
  std::string text = "took effect at " + seconds(n.timeNs) + ", sector " + std::to_string(n.sector) +
                     ", offset " + hex(n.offset) + " (" + n.text + ")";
  if (n.times > 1) text += ", " + std::to_string(n.times) + " times";
  return text;
}

std::string cut_note_text(const CutNote& n) {
  if (!n.came) return "never came: " + n.why;
  return "came at " + seconds(n.endNs) + ", after flash write " + std::to_string(n.flashWrites);
}

}  // namespace flashupd
