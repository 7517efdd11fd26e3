/*
 * Prints a fault matrix as text in columns: a header, a row for each case with a note under those
 * whose fault took no effect, then the unplaced kinds and the totals. It only formats; the
 * verdicts come from FaultCase and FaultMatrix.
 */
#include "cli/fault_matrix_table.h"

#include <cstdio>
#include <ostream>

#include "runs/run_notes.h"

namespace flashupd {

void print_fault_matrix(const FaultMatrix& matrix, std::ostream& out) {
  char row[400];
  std::snprintf(row, sizeof row, "%-30s %-7s %-6s %-13s %-6s %-6s %s\n", "fault", "region", "place",
                "outcome", "effect", "image", "error line");
  out << row;
  for (const FaultCase& c : matrix.cases) {
    // The column widths repeat the header's, so a change to one needs the same change in the
    // other. The success warning has no heading and follows the error line directly.
    std::snprintf(row, sizeof row, "%-30s %-7s %-6s %-13s %-6s %-6s %s%s\n", c.spec.c_str(),
                  region_name(c.region), c.place.c_str(), c.outcome.c_str(), c.exercised() ? "yes" : "no",
                  c.flashHoldsImage ? "yes" : "no", escaped_text(c.errorLine).c_str(),
                  c.falseSuccess() ? "  <- success reported, image not in flash" : "");
    out << row;
    if (!c.exercised()) out << "  <- not exercised: " << fault_note_text(c.effect) << "\n";
  }
  out << "\n";
  for (const std::string& why : matrix.unplaced) out << "no cases:   " << why << "\n";
  out << matrix.cases.size() << " faults, " << matrix.false_successes()
      << " reported success without the image in flash, " << matrix.not_exercised() << " not exercised\n";
  if (matrix.cases.empty()) out << "no case could be placed: the matrix tested nothing\n";
}

}  // namespace flashupd
