// The sectors the updater found blank and so sent no erase command: read from its
// console, where each erase step begins with the updater's own line (its display
// text follows), against the erase commands the flash accepted.
#pragma once

#include <vector>

#include "sim/run.h"

namespace flashupd {

struct BlankSkips {
  std::vector<int> sectors;  // ascending: erase steps that ended with no erase command
  // The last erase step of a run cut short (power cut, time out, stop), when it sent
  // no erase command: whether it would have is not known; -1 for none.
  int unsettled = -1;
  // The display had shown that step too: the cut came in its blank check.
  bool unsettledShown = false;
};

BlankSkips blank_skips(const sim::RunResult& result);

}  // namespace flashupd
