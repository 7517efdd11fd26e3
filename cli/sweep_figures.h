// The campaign's figures: points converged and failed, and the brick windows.
//
// Each point stands for the stretch of the update from its cut to the next point
// tried, in time and in writes; before the first point the flash is as it was,
// and after the last write, once its operation is done, it holds the new content.
// With --points all every write is a point and the windows are exact; with fewer
// points they are measured at the points' spacing (edges: at every change).
#pragma once

#include <vector>

#include "cli/sweep_model.h"

namespace flashupd {

SweepFigures compute_figures(const CleanRun& clean, const std::vector<PointResult>& points);

}  // namespace flashupd
