#include "sim/flash_fault.h"

#include <cstdint>
#include <optional>
#include <string>

#include "sim/number_text.h"
#include "sim/text_format.h"

namespace sim {

namespace {

struct KindName {
  const char* name;
  FlashFault::Kind kind;
  bool sector;  // WHERE is a sector number, not a flash offset
};

constexpr KindName kKinds[] = {
    {"program-fail", FlashFault::kProgramFail, false},
    {"program-late-fail", FlashFault::kProgramLateFail, false},
    {"program-timeout", FlashFault::kProgramTimeout, false},
    {"erase-fail", FlashFault::kEraseFail, true},
    {"erase-late-fail", FlashFault::kEraseLateFail, true},
    {"erase-timeout", FlashFault::kEraseTimeout, true},
    {"weak", FlashFault::kWeak, false},
};

// No more than 32 bits.
std::optional<uint32_t> parse_number(const std::string& text) {
  const NumberText n = read_number(text, UINT32_MAX);
  if (n.status != NumberText::kNumber) return std::nullopt;
  return static_cast<uint32_t>(n.value);
}

std::optional<FlashFault> fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::string flash_fault_text(const FlashFault& fault) {
  for (const KindName& k : kKinds) {
    if (k.kind != fault.kind) continue;
    const unsigned where = static_cast<unsigned>(fault.where);
    // Appends, not joins: GCC 12 at -O3 misreads the joins as overlapping copies.
    std::string text = k.name;
    text += '@';
    text += k.sector ? std::to_string(where) : hex_width(where, 1);
    if (fault.kind == FlashFault::kWeak && fault.count != 1) {
      text += ':';
      text += std::to_string(fault.count);
    }
    return text;
  }
  return "?";
}

bool is_erase_fault(FlashFault::Kind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.sector;
  return false;
}

std::optional<FlashFault> parse_flash_fault(const std::string& text, std::string* error) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return fail(error, "flash fault '" + text + "' is not kind@WHERE");
  const std::string kindName = text.substr(0, at);
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds) {
    if (kindName == k.name) kind = &k;
  }
  if (!kind) {
    return fail(error, "unknown flash fault kind '" + kindName +
                           "' (program-fail, program-late-fail, program-timeout, erase-fail, "
                           "erase-late-fail, erase-timeout, weak)");
  }

  std::string where = text.substr(at + 1);
  std::string countText;
  const size_t colon = where.find(':');
  if (colon != std::string::npos) {
    if (kind->kind != FlashFault::kWeak) return fail(error, "flash fault '" + text + "': only weak takes :N");
    countText = where.substr(colon + 1);
    where.resize(colon);
  }

  const std::optional<uint32_t> place = parse_number(where);
  if (!place) return fail(error, "flash fault '" + text + "': '" + where + "' is not a number");
  if (kind->sector) {
    if (*place >= uint32_t(NorFlash::kSectorCount)) {
      return fail(error, "flash fault '" + text + "': sector " + where + " is not 0 to " +
                             std::to_string(NorFlash::kSectorCount - 1));
    }
  } else {
    if (*place >= NorFlash::kSize) return fail(error, "flash fault '" + text + "': offset beyond the flash");
    if (*place & 1) return fail(error, "flash fault '" + text + "': offset " + where + " is odd");
  }

  FlashFault fault{kind->kind, *place, 1};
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
