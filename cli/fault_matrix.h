// A fault campaign over the same machinery as the power-cut sweep: every flash
// fault kind at the first, a middle and the last word or sector of each region
// the update writes, weak words with 1 to 3 weak programmings, each run once on
// a board of its own. A run that ends as a success while the flash does not hold
// what the clean run wrote is the one result that must never be.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/json_out.h"
#include "cli/sweep_campaign.h"

namespace flashupd {

struct FaultCase {
  std::string spec;  // as --fault takes it: "program-fail@0x20030"
  Region region;
  std::string place;  // "first", "middle", "last"
  std::string outcome;
  std::string errorLine;         // the first console line the clean run did not print
  bool reportedSuccess = false;  // the run ended as a success
  bool flashHoldsImage = false;  // the flash is exactly the clean run's
  bool falseSuccess() const { return reportedSuccess && !flashHoldsImage; }
};

std::vector<FaultCase> fault_cases(const SweepBase& base);
void run_fault_cases(const SweepBase& base, std::vector<FaultCase>& cases, unsigned jobs);

// The engine, its CPU and clock as run names them, and every case.
Json fault_matrix_json(const std::vector<FaultCase>& cases, const PreparedRun& run);
void print_fault_matrix(const std::vector<FaultCase>& cases, std::ostream& out);

}  // namespace flashupd
