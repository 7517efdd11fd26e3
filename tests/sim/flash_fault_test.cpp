// The table of flash fault kinds and what is made from it: the text of a fault,
// its parse and its errors, the --fault help.
#include "sim/flash_fault.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

// A place each kind accepts, and a count other than 1 for a kind that takes one.
FlashFault example(const FlashFaultKind& kind) {
  const uint32_t where = kind.target == FaultTarget::kSector ? 9 : 0x20030;
  return {kind.kind, where, kind.counted ? 2u : 1u};
}

TEST(FlashFaultKinds, EveryKindReadsBackFromItsText) {
  ASSERT_EQ(flash_fault_kinds().size(), size_t(FlashFault::kKindCount));
  for (const FlashFaultKind& kind : flash_fault_kinds()) {
    const FlashFault fault = example(kind);
    const std::string text = flash_fault_text(fault);
    EXPECT_EQ(text.rfind(std::string(kind.name) + "@", 0), 0u) << text;
    std::string error;
    const std::optional<FlashFault> back = parse_flash_fault(text, &error);
    ASSERT_TRUE(back) << text << ": " << error;
    EXPECT_EQ(back->kind, fault.kind) << text;
    EXPECT_EQ(back->where, fault.where) << text;
    EXPECT_EQ(back->count, fault.count) << text;
    EXPECT_EQ(&flash_fault_kind(fault.kind), &kind) << text;
  }
}

TEST(FlashFaultKinds, AKindTakesOnlyItsOwnKindOfPlace) {
  for (const FlashFaultKind& kind : flash_fault_kinds()) {
    const std::string name = kind.name;
    // An odd offset is a sector number for a sector kind, and refused for a word kind.
    EXPECT_EQ(parse_flash_fault(name + "@7", nullptr).has_value(), kind.target == FaultTarget::kSector)
        << name;
    // 0x20000 is an offset in the flash, far beyond the last sector.
    EXPECT_EQ(parse_flash_fault(name + "@0x20000", nullptr).has_value(), kind.target == FaultTarget::kWord)
        << name;
    EXPECT_EQ(parse_flash_fault(name + "@8:2", nullptr).has_value(), kind.counted) << name;
  }
}

TEST(FlashFaultKinds, HelpAndErrorsNameTheKinds) {
  EXPECT_EQ(flash_fault_forms(),
            "program-fail@OFF, program-late-fail@OFF, program-timeout@OFF, erase-fail@SECTOR, "
            "erase-late-fail@SECTOR, erase-timeout@SECTOR, weak@OFF[:N]");
  std::string error;
  EXPECT_FALSE(parse_flash_fault("burn@0x20000", &error));
  EXPECT_EQ(error,
            "unknown flash fault kind 'burn' (program-fail, program-late-fail, program-timeout, erase-fail, "
            "erase-late-fail, erase-timeout, weak)");
  EXPECT_FALSE(parse_flash_fault("erase-fail@8:2", &error));
  EXPECT_EQ(error, "flash fault 'erase-fail@8:2': only weak takes :N");
}

}  // namespace
}  // namespace sim
