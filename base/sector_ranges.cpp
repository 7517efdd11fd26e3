#include "base/sector_ranges.h"

#include <algorithm>

namespace flashupd {

std::string sector_ranges_text(std::vector<int> sectors) {
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  std::string t;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
    if (!t.empty()) t += ", ";
    t += std::to_string(sectors[i]);
    if (j > i) t.append("-").append(std::to_string(sectors[j]));
    i = j + 1;
  }
  return t.empty() ? "none" : t;
}

}  // namespace flashupd
