// A list of sector numbers as the summaries and notes write it: "0-6, 8, 9-45".
#pragma once

#include <string>
#include <vector>

namespace flashupd {

// Sorted, each once, runs of neighbours as ranges; "none" for no sectors.
std::string sector_ranges_text(std::vector<int> sectors);

}  // namespace flashupd
