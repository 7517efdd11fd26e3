// Flash faults as given on the command line: "kind@WHERE[:N]".
#pragma once

#include <optional>
#include <string>

#include "sim/nor_flash.h"

namespace sim {

// Parses "program-fail@0x20030", "erase-timeout@12", "weak@0x20000:2"; nullopt if
// malformed, with the reason in error.
std::optional<FlashFault> parse_flash_fault(const std::string& text, std::string* error);
// The fault as the command line gives it: "erase-fail@20", "weak@0x20000:2".
std::string flash_fault_text(const FlashFault& fault);
// True for the kinds whose place is a sector number.
bool is_erase_fault(FlashFault::Kind kind);

}  // namespace sim
