// The campaign's figures as a table for the terminal, with the replay commands
// of the points that did not converge.
#pragma once

#include <iosfwd>

#include "campaign/sweep_model.h"

namespace flashupd {

void print_sweep_table(const SweepCampaign& campaign, std::ostream& out);

}  // namespace flashupd
