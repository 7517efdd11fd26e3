/*
 * Sets the faults a run was asked for against its result, console text and flash-fault events, and
 * words the outcome for people and for JSON. explain_run works in a fixed order: blank sectors
 * first, since the reasons for unfired faults look them up, then the pairing of events with
 * faults, then the cause of a timeout. The printing and JSON functions only read the finished
 * notes.
 */
#include "cli/run_notes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>

#include "cli/hex.h"
#include "cli/run_command.h"
#include "flash/sector_ops.h"
#include "sim/board_layout.h"
#include "sim/flash_fault.h"
#include "sim/nor_flash.h"

namespace flashupd {

namespace {

// The sectors whose erase step the console shows, in order: the updater's own
// line, read back with its own format.
std::vector<int> erase_steps(const std::string& console) {
  const std::string line = kEraseSectorLine;
  const std::string prefix = line.substr(0, line.find('%'));
  std::vector<int> sectors;
  // The text before the format's first % finds each candidate, and sscanf must then read a number
  // there, so a line cut off before its number adds no sector.
  for (size_t at = console.find(prefix); at != std::string::npos; at = console.find(prefix, at + 1)) {
    int sector = 0;
    if (std::sscanf(console.c_str() + at, kEraseSectorLine, &sector) == 1) sectors.push_back(sector);
  }
  return sectors;
}

bool matches(const sim::FlashFault& fault, const sim::FlashFailure& e) {
  // A fault's where is a sector number for the erase kinds and a flash offset for the others, so
  // each kind compares a different field of the event.
  if (sim::is_erase_fault(fault.kind))
    return e.operation == sim::FlashFailure::kErase && static_cast<uint32_t>(e.sector) == fault.where;
  if (fault.kind == sim::FlashFault::kWeak)
    return e.operation == sim::FlashFailure::kWeakWord && e.offset == fault.where;
  return e.operation == sim::FlashFailure::kProgram && e.offset == fault.where;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string never_fired(const sim::FlashFault& fault, const sim::RunResult& r, const RunNotes& notes) {
  // These three outcomes count as a run that went its full course; after any other, the reason
  // adds that the run ended first.
  bool ended_early = r.outcome != sim::Outcome::kReturned && r.outcome != sim::Outcome::kReset &&
                     r.outcome != sim::Outcome::kStatusLoop;
  std::string tail = ended_early ? " before the run ended" : "";
  if (sim::is_erase_fault(fault.kind)) {
    int sector = static_cast<int>(fault.where);
    // Asked before the general answer: a skipped sector was not erased either, but here the reason
    // is known.
    if (contains(notes.blank_skipped, sector))
      return "blank sector skipped: sector " + std::to_string(sector) +
             " read erased, so the updater sent it no erase command";
    return "sector " + std::to_string(sector) + " was never erased" + tail;
  }
  int sector = sim::layout::sector_of(fault.where);
  if (!contains(r.writtenSectors, sector))
    return "address never programmed: sector " + std::to_string(sector) + " was not written" + tail;
  if (fault.kind == sim::FlashFault::kWeak)
    return "offset " + hex(fault.where) +
           " was programmed, but with no 0 bit to lose (0xFFFF), or the run ended "
           "before it was read elsewhere";
  return "address never programmed: sector " + std::to_string(sector) +
         " was written, but not up to offset " + hex(fault.where) + tail;
}

}  // namespace

RunNotes explain_run(const sim::RunOptions& options, const sim::RunResult& r,
                     const std::vector<sim::Event>& fault_events) {
  RunNotes notes;
  std::vector<int> visited = erase_steps(r.console);
  // These outcomes can stop the updater between two steps. If the console ends with sector 12's
  // line and no erase of 12 followed, 12 must not pass for a blank sector.
  bool cut_short = r.outcome == sim::Outcome::kPowerCut || r.outcome == sim::Outcome::kTimeout ||
                   r.outcome == sim::Outcome::kInterrupted;
  // The last step of a run cut short may have ended between its line and its command.
  if (cut_short && !visited.empty()) visited.pop_back();
  std::set<int> erased(r.erasedSectors.begin(), r.erasedSectors.end());
  // A set, so a sector visited twice is listed once and the list comes out ascending.
  std::set<int> skipped;
  for (int s : visited)
    if (!erased.count(s)) skipped.insert(s);
  notes.blank_skipped.assign(skipped.begin(), skipped.end());

  // An event is credited to one fault at most, the first in the options' order that matches it.
  std::vector<bool> used(fault_events.size(), false);
  for (const sim::FlashFault& fault : options.faults) {
    FaultNote n;
    n.fault = sim::flash_fault_text(fault);
    for (size_t i = 0; i < fault_events.size(); ++i) {
      const sim::FlashFailure* e = fault_events[i].as<sim::FlashFailure>();
      if (used[i] || !e || !matches(fault, *e)) continue;
      used[i] = true;
      // The first match fixes time and place, and later ones only raise the count: three matching
      // events leave times at 3 with the first one's timeNs.
      if (!n.took_effect) {
        n.took_effect = true;
        n.timeNs = fault_events[i].timeNs;
        n.sector = e->sector;
        n.offset = e->offset;
        n.text = e->text;
      }
      ++n.times;
    }
    // Needs blank_skipped, which is complete by now.
    if (!n.took_effect) n.why = never_fired(fault, r, notes);
    notes.faults.push_back(n);
  }

  // Only the sector written last can be the one being retried. With writtenSectors 8, 9, 9, 9 the
  // count for 9 is 3 and the note is made; a single write proves no retry and leaves ending empty.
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

void add_notes_json(const RunNotes& notes, Json& j) {
  Json faults = Json::array();
  for (const FaultNote& n : notes.faults) {
    Json f;
    f["fault"] = n.fault;
    f["took_effect"] = n.took_effect;
    // took_effect decides which keys follow: time, place and count, or why alone.
    if (n.took_effect) {
      f["t_ns"] = n.timeNs;
      f["sector"] = n.sector;
      f["offset"] = n.offset;
      f["text"] = n.text;
      f["times"] = n.times;
    } else {
      f["why"] = n.why;
    }
    faults.push_back(f);
  }
  j["faults"] = faults;
  j["blank_sectors_skipped"] = notes.blank_skipped;
  // Left out when empty, whereas the faults and skipped sectors are written even as empty lists.
  if (!notes.ending.empty()) j["ending"] = notes.ending;
}

std::string fault_note_text(const FaultNote& n) {
  if (!n.took_effect) return "never took effect: " + n.why;
  // Room enough for any time: the largest 64-bit count of nanoseconds prints as 20 characters.
  // 1013748000 ns becomes "1.013748 s".
  char time[32];
  std::snprintf(time, sizeof time, "%.6f s", static_cast<double>(n.timeNs) / 1e9);
  std::string text = std::string("took effect at ") + time + ", sector " + std::to_string(n.sector) +
                     ", offset " + hex(n.offset) + " (" + n.text + ")";
  if (n.times > 1) text += ", " + std::to_string(n.times) + " times";
  return text;
}

void print_notes(const RunNotes& notes, std::ostream& out) {
  for (const FaultNote& n : notes.faults)
    out << "fault:      " << n.fault << ": " << fault_note_text(n) << "\n";
  if (!notes.blank_skipped.empty()) {
    out << "skipped:    " << notes.blank_skipped.size() << " blank sectors, no erase command (";
    out << sector_ranges_text(notes.blank_skipped) << ")\n";
  }
  if (!notes.ending.empty()) out << "why:        " << notes.ending << "\n";
}

}  // namespace flashupd
