// The run as one self-contained HTML page: the flash map to scale, the time line
// of display, lights, phases and flash operations, the console with simulated
// time stamps, the outcome, the faults, the violations and the flash's notes. Inline SVG and a
// little script; nothing is fetched.
#pragma once

#include <string>
#include <vector>

#include "image_file/image_view.h"
#include "runs/run_notes.h"
#include "runs/run_story.h"
#include "sim/run.h"

namespace flashupd {

struct ReportFacts {
  std::string image_name;
  sim::Engine engine = sim::Engine::kHost;
  const sim::RunResult* result = nullptr;
  RunStory story;
  std::vector<FaultNote> faults;         // the run's own account of each --fault, as the summary gives it
  std::vector<DirectorySlot> directory;  // the code directory the update writes
  std::vector<std::string> violations;
};

std::string run_report_html(const ReportFacts& facts);
// The time line's rows for a run (phases, display, flash operations, lights,
// alert), from height y on; y is left below them.
std::string run_timeline_rows(const RunStory& story, double& y);

}  // namespace flashupd
