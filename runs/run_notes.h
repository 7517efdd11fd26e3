// What a run's outcome alone does not say: which requested faults took effect
// (when, where) and why the others never fired, whether a requested power cut
// came, which sectors the updater found blank and skipped, and why a run that
// timed out never ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_out.h"
#include "sim/events.h"
#include "sim/run.h"

namespace flashupd {

struct FaultNote {
  std::string fault;  // as given: "erase-fail@20"
  bool took_effect = false;
  // Where and when it first took effect, and how often.
  uint64_t timeNs = 0;
  int sector = 0;
  uint32_t offset = 0;
  std::string text;
  unsigned times = 0;
  std::string why;  // why it never fired
};

// A power cut asked for: after a write count or at a moment.
struct CutNote {
  std::string cut;  // as asked: "after write 100000", "at 5000000 ns"
  bool afterWrites = false;
  uint64_t asked = 0;  // the write count or the moment
  bool came = false;
  // Where the run ended: the flash writes it made and its simulated time.
  uint64_t flashWrites = 0;
  uint64_t endNs = 0;
  std::string why;  // why it never came
};

struct RunNotes {
  std::vector<FaultNote> faults;
  std::vector<CutNote> cuts;
  std::vector<int> blank_skipped;  // visited by the erase step, found erased, no erase command sent
  std::string ending;              // why the run ended so, when the outcome alone does not say
};

// The faults from the flash's own record of them (result.faultEffects).
RunNotes explain_run(const sim::RunOptions& options, const sim::RunResult& result);

// "took effect at 1.013748 s, sector 9, offset 0x20030 (program: word reads back
// wrong)" or "never took effect: ...": what the summary and the report say of it.
std::string fault_note_text(const FaultNote& note);
// The note as the run's JSON gives it: fault, took_effect, then where and when or why not.
Json fault_note_json(const FaultNote& note);
// "came at 1.013748 s, after flash write 100000" or "never came: ...".
std::string cut_note_text(const CutNote& note);

void add_notes_json(const RunNotes& notes, Json& j);

}  // namespace flashupd
