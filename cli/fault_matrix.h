// A fault campaign over the same machinery as the power-cut sweep: every flash
// fault kind at the first, a middle and the last of the places where the update
// lets it take effect (the words of a region it programs with a 0 bit, the
// sectors of a region it erases), a kind that takes a count (a weak word's weak
// programmings) with each count from 1 to 3, each run once on a board of its
// own. A run that ends as a success while the flash does not hold what the clean
// run wrote is the one result that must never be; a case whose fault never took
// effect tested nothing, and fails the matrix too.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/json_out.h"
#include "cli/sweep_campaign.h"
#include "runs/run_notes.h"

namespace flashupd {

struct FaultCase {
  std::string spec;  // as --fault takes it: "program-fail@0x20030"
  Region region;
  std::string place;  // "first", "middle", "last"
  std::string outcome;
  std::string errorLine;         // the first console line the clean run did not print
  bool reportedSuccess = false;  // the run ended as a success
  bool flashHoldsImage = false;  // the flash is exactly the clean run's
  FaultNote effect;              // whether and where it took effect, as run tells it
  bool falseSuccess() const { return reportedSuccess && !flashHoldsImage; }
  bool exercised() const { return effect.took_effect; }
};

struct FaultMatrix {
  std::vector<FaultCase> cases;
  // The kinds of fault a region has no place for, and why: "boot: the update
  // sends no sector there an erase command, so no erase faults".
  std::vector<std::string> unplaced;
  uint64_t false_successes() const;
  uint64_t not_exercised() const;
  // 1 when a case reported success without the image in flash, when a case's
  // fault never took effect, or when no case could be placed at all; else 0.
  int exit_status() const;
};

// The cases, placed from what the clean run did.
FaultMatrix fault_cases(const SweepBase& base);
void run_fault_cases(const SweepBase& base, std::vector<FaultCase>& cases, unsigned jobs);

// The engine, its CPU and clock as run names them, and every case.
Json fault_matrix_json(const FaultMatrix& matrix, const PreparedRun& run);
void print_fault_matrix(const FaultMatrix& matrix, std::ostream& out);

}  // namespace flashupd
