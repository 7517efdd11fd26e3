/*
 * Converts flash faults between their command-line text and FlashFault, using one table for both
 * directions. Parsing finds the row by the name before the '@', and that row then decides how the
 * place is checked and whether a count may follow. Formatting finds the row by the kind's value
 * and writes the same form back. The help text and the lists inside error messages are joined from
 * the same rows, so they follow the table.
 */
#include "sim/flash_fault.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "sim/number_text.h"
#include "sim/text_format.h"

namespace sim {

namespace {

using End = NorFlash::FaultEnd;

constexpr FlashFaultKind kKinds[] = {
    {FlashFault::kProgramFail, "program-fail", FaultTarget::kWord, End::kWrongResult, false, nullptr},
    {FlashFault::kProgramLateFail, "program-late-fail", FaultTarget::kWord, End::kWrongResultAtLimit, false,
     nullptr},
    {FlashFault::kProgramTimeout, "program-timeout", FaultTarget::kWord, End::kNever, false, nullptr},
    {FlashFault::kEraseFail, "erase-fail", FaultTarget::kSector, End::kWrongResult, false, nullptr},
    {FlashFault::kEraseLateFail, "erase-late-fail", FaultTarget::kSector, End::kWrongResultAtLimit, false,
     nullptr},
    {FlashFault::kEraseTimeout, "erase-timeout", FaultTarget::kSector, End::kNever, false, nullptr},
    {FlashFault::kWeak, "weak", FaultTarget::kWord, std::nullopt, true,
     "with no 0 bit to lose (0xFFFF), or the run ended before it was read elsewhere"},
};

// A kind with no row, or rows out of order, does not build.
static_assert(std::size(kKinds) == FlashFault::kKindCount);
// flash_fault_kind indexes the table with the enum's value, so row i has to hold kind i.
static_assert([] {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (kKinds[i].kind != static_cast<FlashFault::Kind>(i)) return false;
  return true;
}());

// What each kind gives, joined by ", "; a kind that gives nothing is left out.
template <typename Text>
std::string joined(Text text) {
  std::string list;
  for (const FlashFaultKind& k : kKinds) {
    const std::string item = text(k);
    if (item.empty()) continue;
    if (!list.empty()) list += ", ";
    list += item;
  }
  return list;
}

// No more than 32 bits.
std::optional<uint32_t> parse_number(const std::string& text) {
  const NumberText n = read_number(text, UINT32_MAX);
  if (n.status != NumberText::kNumber) return std::nullopt;
  return static_cast<uint32_t>(n.value);
}

// Lets a parse error be stored and returned in one statement; error may be null when the caller
// wants no reason.
std::optional<FlashFault> fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::span<const FlashFaultKind> flash_fault_kinds() { return kKinds; }

// No range check: kind must be a real enumerator below kKindCount.
const FlashFaultKind& flash_fault_kind(FlashFault::Kind kind) { return kKinds[kind]; }

std::string flash_fault_forms() {
  return joined([](const FlashFaultKind& k) {
    std::string form = k.name;
    form += k.target == FaultTarget::kSector ? "@SECTOR" : "@OFF";
    if (k.counted) form += "[:N]";
    return form;
  });
}

std::string flash_fault_text(const FlashFault& fault) {
  const FlashFaultKind& k = flash_fault_kind(fault.kind);
  const unsigned where = static_cast<unsigned>(fault.where);
  // Appends, not joins: GCC 12 at -O3 misreads the joins as overlapping copies.
  std::string text = k.name;
  text += '@';
  text += k.target == FaultTarget::kSector ? std::to_string(where) : hex_width(where, 1);
  // A count of 1 is left out because the parser assumes it: a weak fault at 0x20000 with count 2
  // ends in ":2", with count 1 it has no suffix.
  if (k.counted && fault.count != 1) {
    text += ':';
    text += std::to_string(fault.count);
  }
  return text;
}

std::optional<FlashFault> parse_flash_fault(const std::string& text, std::string* error) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return fail(error, "flash fault '" + text + "' is not kind@WHERE");
  const std::string kindName = text.substr(0, at);
  const FlashFaultKind* kind = nullptr;
  for (const FlashFaultKind& k : kKinds) {
    if (kindName == k.name) kind = &k;
  }
  if (!kind) {
    return fail(error, "unknown flash fault kind '" + kindName + "' (" +
                           joined([](const FlashFaultKind& k) { return std::string(k.name); }) + ")");
  }

  std::string where = text.substr(at + 1);
  std::string countText;
  const size_t colon = where.find(':');
  if (colon != std::string::npos) {
    // Refused before the place is read, so an uncounted kind with ":N" gets this reason rather
    // than a complaint about its number.
    if (!kind->counted) {
      return fail(error, "flash fault '" + text + "': only " + joined([](const FlashFaultKind& k) {
                           return k.counted ? std::string(k.name) : std::string();
                         }) + " takes :N");
    }
    // Copied out before the resize below cuts the count off where.
    countText = where.substr(colon + 1);
    where.resize(colon);
  }

  const std::optional<uint32_t> place = parse_number(where);
  if (!place) return fail(error, "flash fault '" + text + "': '" + where + "' is not a number");
  if (kind->target == FaultTarget::kSector) {
    if (*place >= uint32_t(NorFlash::kSectorCount)) {
      return fail(error, "flash fault '" + text + "': sector " + where + " is not 0 to " +
                             std::to_string(NorFlash::kSectorCount - 1));
    }
  } else {
    if (*place >= NorFlash::kSize) return fail(error, "flash fault '" + text + "': offset beyond the flash");
    // A program command writes a 16-bit word, so an odd offset such as 0x20031 names none.
    if (*place & 1) return fail(error, "flash fault '" + text + "': offset " + where + " is odd");
  }

  FlashFault fault{kind->kind, *place, 1};
  // Tests the colon, not countText, so a bare trailing ':' goes through the number check instead
  // of passing as the default count of 1.
  if (colon != std::string::npos) {
    const std::optional<uint32_t> count = parse_number(countText);
    if (!count || *count == 0) {
      return fail(error, "flash fault '" + text + "': count '" + countText + "' is not a number from 1");
    }
    fault.count = *count;
  }
  return fault;
}

}  // namespace sim
