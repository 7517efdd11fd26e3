// What a cut left in each region of the flash, against the contents before the
// update and after the clean run.
#pragma once

#include <cstdint>
#include <vector>

#include "campaign/sweep_model.h"

namespace flashupd {

RegionStates region_states(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& oldFlash,
                           const std::vector<uint8_t>& newFlash);

}  // namespace flashupd
