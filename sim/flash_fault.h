// Flash faults as given on the command line: "kind@WHERE[:N]". Each kind is one
// row of one table: its name, what WHERE names, whether it takes a count and how
// the operation it hits ends. The parse and its errors, the text of a fault, the
// --fault help, the fault matrix's cases, the explanation of a fault that never
// took effect and the flash model's fault switches all read that row.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "sim/nor_flash.h"

namespace sim {

// What a fault's WHERE names.
enum class FaultTarget : uint8_t {
  kWord,    // an even flash offset ("OFF"): the word programmed there
  kSector,  // a sector number ("SECTOR"): its erase
};

struct FlashFaultKind {
  FlashFault::Kind kind;
  const char* name;  // as --fault spells it
  FaultTarget target;
  // How the program or erase it hits ends; none for a kind whose operation
  // completes right and that acts later on (a weak word loses its bit on a read).
  std::optional<NorFlash::FaultEnd> end;
  bool counted;  // takes ":N", how many of its operations it hits
  // For a kind that acts after its word programmed: why it may not have acted
  // although the word was programmed.
  const char* unseenOnceProgrammed;
};

// Every kind, in the order of FlashFault::Kind.
std::span<const FlashFaultKind> flash_fault_kinds();
const FlashFaultKind& flash_fault_kind(FlashFault::Kind kind);
// Every kind as --fault takes it: "program-fail@OFF, ..., weak@OFF[:N]".
std::string flash_fault_forms();

// Parses "program-fail@0x20030", "erase-timeout@12", "weak@0x20000:2"; nullopt if
// malformed, with the reason in error.
std::optional<FlashFault> parse_flash_fault(const std::string& text, std::string* error);
// The fault as the command line gives it: "erase-fail@20", "weak@0x20000:2".
std::string flash_fault_text(const FlashFault& fault);

}  // namespace sim
