// A power-cut campaign as one self-contained HTML page: the clean run's time line
// with, under it, where the cuts fell, which converged, what each left in each
// region, and the brick windows (the stretches of the update in which a cut
// leaves the boot region or the FPGA sector neither old nor new).
#pragma once

#include <string>

#include "cli/sweep_model.h"
#include "runs/run_story.h"

namespace flashupd {

// clean: the clean run told from its events, for the rows above the cuts.
std::string sweep_report_html(const SweepCampaign& campaign, const RunStory& clean);

}  // namespace flashupd
