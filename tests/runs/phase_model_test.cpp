// The update's phases, the flash's regions and the blank sectors the updater
// skipped: the one model that the live view, the story, the page and a campaign's
// write map all read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runs/blank_skips.h"
#include "runs/flash_regions.h"
#include "runs/run_phase.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace {

using flashupd::FlashOp;
using flashupd::Phase;

struct Op {
  int sector;
  FlashOp op;
  Phase expected;
};

struct TrackerCase {
  const char* name;
  std::vector<Op> ops;
};

class PhaseTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(PhaseTrackerTest, TellsEachOperationsPhase) {
  flashupd::PhaseTracker tracker;
  EXPECT_EQ(tracker.phase(), Phase::kIdentify);
  for (size_t i = 0; i < GetParam().ops.size(); ++i) {
    const Op& op = GetParam().ops[i];
    EXPECT_EQ(flashupd::phase_name(tracker.on_operation(op.sector, op.op)), flashupd::phase_name(op.expected))
        << "operation " << i << " on sector " << op.sector;
    EXPECT_EQ(tracker.phase(), op.expected);
  }
}

constexpr FlashOp E = FlashOp::kErase, P = FlashOp::kProgram;

INSTANTIATE_TEST_SUITE_P(
    Sequences, PhaseTrackerTest,
    ::testing::Values(
        // The update's own order: FPGA sector, the erase pass from the top down,
        // the code sector by sector, then the boot region.
        TrackerCase{"update",
                    {{8, E, Phase::kFpgaSector},
                     {8, P, Phase::kFpgaSector},
                     {70, E, Phase::kCodeErase},
                     {9, E, Phase::kCodeErase},
                     {9, P, Phase::kCodeWrite},
                     {10, P, Phase::kCodeWrite},
                     {6, E, Phase::kBootRegion},
                     {0, P, Phase::kBootRegion}}},
        // A code sector that fails its verify is erased again: still the code writes.
        TrackerCase{"re-erase",
                    {{9, E, Phase::kCodeErase}, {9, P, Phase::kCodeWrite}, {9, E, Phase::kCodeWrite}}},
        // Sector 7 and sectors beyond the flash are no part of the update.
        TrackerCase{"outside",
                    {{7, E, Phase::kOther},
                     {-1, P, Phase::kOther},
                     {71, E, Phase::kOther},
                     {70, E, Phase::kCodeErase}}}),
    [](const ::testing::TestParamInfo<TrackerCase>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

sim::Event flash_event(int sector, FlashOp op) {
  if (op == FlashOp::kErase) return {0, sim::FlashEraseStart{sector}};
  return {0, sim::FlashWriteStart{sector}};
}

TEST(ShownPhaseTest, MovesOnWithTheUpdatesOwnPhasesOnly) {
  flashupd::ShownPhase shown;
  EXPECT_STREQ(flashupd::phase_label(shown.phase()), "checks");
  EXPECT_FALSE(shown.on_event({0, sim::DisplayShown{"ERASING SECT. 70"}}));
  EXPECT_TRUE(shown.on_event(flash_event(70, FlashOp::kErase)));
  EXPECT_STREQ(flashupd::phase_label(shown.phase()), "erase pass");
  EXPECT_FALSE(shown.on_event(flash_event(69, FlashOp::kErase)));
  // An operation on sector 7 leaves the phase shown as it was.
  EXPECT_FALSE(shown.on_event(flash_event(7, FlashOp::kErase)));
  EXPECT_STREQ(flashupd::phase_label(shown.phase()), "erase pass");
  EXPECT_TRUE(shown.on_event(flash_event(9, FlashOp::kProgram)));
  EXPECT_STREQ(flashupd::phase_label(shown.phase()), "code region");
}

TEST(PhaseTableTest, EveryNameReadsBackAsItsPhase) {
  for (const flashupd::PhaseRow& row : flashupd::kPhaseTable) {
    const std::optional<Phase> back = flashupd::phase_from_name(row.name);
    ASSERT_TRUE(back.has_value()) << row.name;
    EXPECT_EQ(*back, row.phase) << row.name;
    EXPECT_EQ(&flashupd::phase_row(row.phase), &row) << row.name;
  }
  EXPECT_FALSE(flashupd::phase_from_name("code region").has_value());
}

// The regions' sector ranges against the byte sizes the updater stages with.
TEST(RegionTableTest, SectorRangesMeetTheUpdatersByteLayout) {
  using flashupd::Region;
  using flashupd::region_span;
  EXPECT_EQ(region_span(Region::kBoot).start, 0u);
  EXPECT_EQ(region_span(Region::kBoot).end, kBootBlockSize);
  EXPECT_EQ(region_span(Region::kFpga).end - region_span(Region::kFpga).start, kFpgaSectorLimit);
  EXPECT_EQ(region_span(Region::kCode).start, kCodeRegionStart);
  EXPECT_EQ(region_span(Region::kCode).end, sim::layout::kFlashSize);
  // In flash order, without a gap: every sector is in exactly one region.
  for (int r = 1; r < flashupd::kRegionCount; ++r)
    EXPECT_EQ(region_span(static_cast<Region>(r)).start, region_span(static_cast<Region>(r - 1)).end);
  for (int s = 0; s < sim::layout::sector_count(); ++s) {
    const std::optional<Region> region = flashupd::region_of_sector(s);
    ASSERT_TRUE(region.has_value()) << "sector " << s;
    const flashupd::RegionSpan span = region_span(*region);
    EXPECT_GE(sim::layout::sector_start(s), span.start) << "sector " << s;
    EXPECT_LE(sim::layout::sector_start(s + 1), span.end) << "sector " << s;
  }
  EXPECT_FALSE(flashupd::region_of_sector(sim::layout::sector_count()).has_value());
}

struct SkipCase {
  const char* name;
  sim::Outcome outcome;
  std::vector<int> erased;
  std::vector<int> skipped;
  int unsettled;
  const char* lastDisplay;  // the display's text at the end
  bool unsettledShown;
};

class BlankSkipsTest : public ::testing::TestWithParam<SkipCase> {};

// Erase steps for sectors 70, 69 and 68 as the updater prints them, a write line
// between; only the erase commands the flash accepted tell the skipped ones apart.
// The display follows each console line.
TEST_P(BlankSkipsTest, ErasedStepsAgainstEraseCommands) {
  sim::RunResult r;
  r.outcome = GetParam().outcome;
  r.console =
      "\r\nERASING FLASH\r\nERASING SECTOR   70\nERASING SECTOR   69\nWRITING SECTOR   69 (450000, "
      "460000)\nERASING SECTOR   68\n";
  r.erasedSectors = GetParam().erased;
  r.displayHistory = {{1, "ERASING SECT. 70"}, {2, "ERASING SECT. 69"}, {3, GetParam().lastDisplay}};
  const flashupd::BlankSkips skips = flashupd::blank_skips(r);
  EXPECT_EQ(skips.sectors, GetParam().skipped);
  EXPECT_EQ(skips.unsettled, GetParam().unsettled);
  EXPECT_EQ(skips.unsettledShown, GetParam().unsettledShown);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BlankSkipsTest,
    ::testing::Values(
        SkipCase{"finished", sim::Outcome::kReturned, {69}, {68, 70}, -1, "ERASING SECT. 68", false},
        SkipCase{"all_erased", sim::Outcome::kFatalAlert, {70, 69, 68}, {}, -1, "ERASING SECT. 68", false},
        // Cut in the last step's blank check: whether it was blank is not known.
        SkipCase{"cut_in_check", sim::Outcome::kPowerCut, {69}, {70}, 68, "ERASING SECT. 68", true},
        // Cut after its console line, before its display text.
        SkipCase{"cut_before_display", sim::Outcome::kInterrupted, {69}, {70}, 68, "WRITING SECT. 69", false},
        SkipCase{"cut_after_erase", sim::Outcome::kTimeout, {68}, {69, 70}, -1, "ERASING SECT. 68", false}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

}  // namespace
