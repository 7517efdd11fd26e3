// The campaign's figures: points converged and failed, and the brick windows.
//
// In writes, each point stands for the writes from its own to the next point's:
// a cut after any of them leaves what the cut after the point's write left. In
// time, the stretch between two points is bad when the cut at either end left a
// bad state: a cut right after an erase command finds the sector as it was, one
// just before the next write finds it erased, and the erase took the time between.
// Before the first point the flash is as it was; after the last write, once its
// operation is done, it holds the new content. With --points all, and with edges
// (every write where the state can change), the windows are exact in writes and
// bounded by the writes around each change in time.
#pragma once

#include <vector>

#include "campaign/sweep_model.h"

namespace flashupd {

SweepFigures compute_figures(const CleanRun& clean, const std::vector<PointResult>& points);

}  // namespace flashupd
