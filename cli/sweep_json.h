// A campaign as JSON: what `sweep --json` prints and a shard file holds, and the
// reading back of shard files for the merge.
#pragma once

#include "base/json_out.h"
#include "cli/sweep_model.h"

namespace flashupd {

Json campaign_json(const SweepCampaign& campaign);
// Throws CliError naming what is missing or of the wrong kind; what names the file.
// Values are read as written, each of its kind (a whole number is no 1.5) and
// within what it names (a sector of the flash); how they fit together is
// checked where shards are read (cli/sweep_shard.h).
SweepCampaign campaign_from_json(const Json& json, const std::string& what);
// All but the points: what the members before "points" say.
SweepCampaign campaign_head_from_json(const Json& json, const std::string& what);

}  // namespace flashupd
