// A campaign as JSON: what `sweep --json` prints and a shard file holds, and the
// reading back of shard files for the merge.
#pragma once

#include "cli/json_out.h"
#include "cli/sweep_model.h"

namespace flashupd {

Json campaign_json(const SweepCampaign& campaign);
// Throws CliError naming what is missing or of the wrong kind; what names the file.
SweepCampaign campaign_from_json(const Json& json, const std::string& what);

}  // namespace flashupd
