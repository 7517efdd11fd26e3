// The fault matrix as a table on the terminal: a row a case, the unplaced kinds and
// the verdict's counts.
#pragma once

#include <iosfwd>

#include "campaign/fault_matrix.h"

namespace flashupd {

void print_fault_matrix(const FaultMatrix& matrix, std::ostream& out);

}  // namespace flashupd
