// What a run's outcome alone does not say: which requested faults took effect
// (when, where) and why the others never fired, which sectors the updater found
// blank and skipped, and why a run that timed out never ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/json_out.h"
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

struct RunNotes {
  std::vector<FaultNote> faults;
  std::vector<int> blank_skipped;  // visited by the erase step, found erased, no erase command sent
  std::string ending;              // why the run ended so, when the outcome alone does not say
};

// fault_events: the run's flash-fault events, in order.
RunNotes explain_run(const sim::RunOptions& options, const sim::RunResult& result,
                     const std::vector<sim::Event>& fault_events);

// "took effect at 1.013748 s, sector 9, offset 0x20030 (program: word reads back
// wrong)" or "never took effect: ...": what the summary and the report say of it.
std::string fault_note_text(const FaultNote& note);

void add_notes_json(const RunNotes& notes, Json& j);
void print_notes(const RunNotes& notes, std::ostream& out);

}  // namespace flashupd
