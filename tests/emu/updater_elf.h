// The cross-built updater ELF and update images that carry its code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "update_image.h"

namespace emu_test {

// The bytes of the board build's updater ELF; nullopt when this build has none
// (no cross compiler), and the tests that need it are skipped.
const std::optional<std::vector<uint8_t>>& updater_elf();

// Puts the updater's loadable segments into the image in place of its code and
// data sections: code and constants from 0x700000 (up to where the data start),
// then the data and the zero-initialised storage.
void carry_updater(test_support::UpdateImage& image, const std::vector<uint8_t>& elf);

}  // namespace emu_test
