#include "runs/blank_skips.h"

#include <cstdio>
#include <set>
#include <string>

#include "flash/sector_ops.h"

namespace flashupd {

namespace {

// The updater's display text of an erase step, shown after its console line.
constexpr char kEraseSectorText[] = "ERASING SECT.%3d";

// The sectors whose erase step the console shows, in order: the updater's own
// line, read back with its own format.
std::vector<int> erase_steps(const std::string& console) {
  const std::string line = kEraseSectorLine;
  const std::string prefix = line.substr(0, line.find('%'));
  std::vector<int> sectors;
  for (size_t at = console.find(prefix); at != std::string::npos; at = console.find(prefix, at + 1)) {
    int sector = 0;
    if (std::sscanf(console.c_str() + at, kEraseSectorLine, &sector) == 1) sectors.push_back(sector);
  }
  return sectors;
}

}  // namespace

BlankSkips blank_skips(const sim::RunResult& r) {
  BlankSkips skips;
  std::vector<int> visited = erase_steps(r.console);
  const std::set<int> erased(r.erasedSectors.begin(), r.erasedSectors.end());
  const bool cut_short = r.outcome == sim::Outcome::kPowerCut || r.outcome == sim::Outcome::kTimeout ||
                         r.outcome == sim::Outcome::kInterrupted;
  // The last step of a run cut short may have ended between its line and its command.
  if (cut_short && !visited.empty()) {
    if (!erased.count(visited.back())) {
      skips.unsettled = visited.back();
      for (const sim::DisplaySnapshot& shown : r.displayHistory) {
        int sector = -1;
        if (std::sscanf(shown.text.c_str(), kEraseSectorText, &sector) == 1 && sector == skips.unsettled)
          skips.unsettledShown = true;
      }
    }
    visited.pop_back();
  }
  std::set<int> skipped;
  for (int s : visited)
    if (!erased.count(s)) skipped.insert(s);
  skips.sectors.assign(skipped.begin(), skipped.end());
  return skips;
}

}  // namespace flashupd
