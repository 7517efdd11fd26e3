// flashupd sweep: what a power cut does at every chosen point of an update, and
// flashupd sweep-merge: the figures of a campaign run in shards.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/run_command.h"

namespace flashupd {

struct SweepCommandOptions {
  RunCommandOptions run;            // image, flash, engine and board options as for run; no faults or cuts
  std::vector<std::string> inputs;  // the image, or with --merge the shard files
  std::string points = "edges";
  std::string jobs;    // empty: one per core
  std::string shard;   // "K/N"
  std::string faults;  // "matrix": a fault campaign in place of the cuts
  std::string out;     // the JSON result also written to this file
  std::string report;  // the campaign as an HTML page
  bool json = false;
  bool merge = false;
};

// Returns the exit status: 0 when every point converged (every fault case kept
// its word), 1 when one did not.
int sweep_command(const SweepCommandOptions& options, std::ostream& out, std::ostream& err);
// With report, the merged campaign's page as sweep --report draws it: the clean run
// is made again from the image, flash and run options the shards name.
int sweep_merge_command(const std::vector<std::string>& files, bool json, const std::string& outFile,
                        const std::string& report, std::ostream& out);

}  // namespace flashupd
