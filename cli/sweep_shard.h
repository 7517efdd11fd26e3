// Shard files of a campaign run on many machines. A shard file comes from
// elsewhere and is taken as a claim: it is read no larger than its campaign can
// hold, every value is checked against the others (its slice of the points, each
// point's seed, the board options it may carry), its replay commands are made
// again from the checked values, and the shards merge into the campaign of one
// unsharded run.
#pragma once

#include <string>
#include <vector>

#include "base/file_io.h"
#include "cli/sweep_model.h"

namespace flashupd {

// One shard file, read and checked. Throws CliError (status 2) naming the file.
SweepCampaign read_shard_file(const std::string& path);
// The same for a shard's text already read; what names it.
SweepCampaign shard_from_text(const Bytes& text, const std::string& what);
// How many bytes of a large shard file are read, from its first bytes: the
// members ahead of its points say what its campaign can hold.
uint64_t shard_read_limit(const Bytes& head, const std::string& what);

// The shards of one campaign, each once, as the campaign of one unsharded run;
// names[i] names parts[i] in refusals.
SweepCampaign merge_shards(std::vector<SweepCampaign> parts, const std::vector<std::string>& names);

}  // namespace flashupd
