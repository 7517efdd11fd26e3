// The flashupd run commands that replay one cut point by hand: the run cut there,
// its flash kept beside, then the run again on that flash.
#pragma once

#include <string>
#include <vector>

#include "campaign/sweep_model.h"

namespace flashupd {

std::vector<std::string> replay_commands(const SweepCampaign& campaign, const PointResult& point);
// A word for a POSIX shell: quoted when it holds anything but plain characters.
std::string shell_word(const std::string& word);

}  // namespace flashupd
