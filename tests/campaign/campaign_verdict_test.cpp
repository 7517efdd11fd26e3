// A campaign's green rests on what its runs exercised: a matrix case whose fault
// never took effect, and a sweep point whose cut never came, are counted as not
// exercised and fail the campaign, with run's own words for why.
// (The tables that print these verdicts are the command line's: tests/cli.)
#include <gtest/gtest.h>

#include "campaign/fault_matrix.h"
#include "campaign/sweep_campaign.h"
#include "campaign/sweep_figures.h"
#include "campaign/sweep_json.h"
#include "campaign/sweep_points.h"
#include "campaign_fixture.h"
#include "sim/flash_fault.h"

namespace campaign_test {
namespace {

class CampaignVerdictTest : public CampaignFixture {
 protected:
  flashupd::SweepBase base() const { return CampaignFixture::base(sim::Engine::kHost); }
};

TEST_F(CampaignVerdictTest, MatrixCaseWhoseFaultNeverFiresFailsTheMatrixInRunsWords) {
  const flashupd::SweepBase b = base();
  flashupd::FaultMatrix placed = flashupd::fault_cases(b);
  ASSERT_FALSE(placed.cases.empty());
  // A sector the small update never erases, beside a case the matrix placed.
  flashupd::FaultMatrix m;
  m.cases = {placed.cases.front(),
             {"erase-fail@70", flashupd::Region::kCode, "last", {}, {}, false, false, {}}};
  flashupd::run_fault_cases(b, m.cases, 2);
  EXPECT_TRUE(m.cases[0].exercised());
  EXPECT_FALSE(m.cases[1].exercised());
  EXPECT_EQ(m.not_exercised(), 1u);
  EXPECT_EQ(m.exit_status(), 1);

  // The fault as run tells it, from the run's notes.
  flashupd::PreparedRun faulted = b.run;
  faulted.sim.faults.push_back(*sim::parse_flash_fault("erase-fail@70", nullptr));
  const sim::RunResult r = flashupd::execute_run(faulted);
  const nlohmann::json told = flashupd::fault_note_json(flashupd::explain_run(faulted.sim, r).faults.front());
  ASSERT_EQ(told["took_effect"], false);
  const nlohmann::json j = flashupd::fault_matrix_json(m, b.run);
  EXPECT_EQ(j["not_exercised"], 1);
  EXPECT_EQ(j["faults"][1]["took_effect"], false);
  EXPECT_EQ(j["faults"][1]["why"], told["why"]);
  EXPECT_EQ(j["faults"][0]["took_effect"], true);

  m.cases.pop_back();
  EXPECT_EQ(m.exit_status(), 0);
  m.cases.clear();  // a matrix with nothing placed tested nothing
  EXPECT_EQ(m.exit_status(), 1);
}

TEST_F(CampaignVerdictTest, SweepPointWhoseCutNeverComesIsNotExercised) {
  const flashupd::SweepBase b = base();
  const std::vector<flashupd::CutPoint> points = {flashupd::choose_points("edges", b.clean, 1).front(),
                                                  {b.clean.writes + 10, false, b.clean.timeNs}};
  flashupd::SweepCampaign c;
  c.pointsSpec = "two";
  c.clean = b.clean;
  c.points = flashupd::run_points(b, points, {0, 1}, 1, 2);
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_TRUE(c.points[0].exercised());
  EXPECT_TRUE(c.points[0].converged);
  EXPECT_EQ(c.points[1].cutOutcome, b.clean.outcome);  // the run ended as the clean run, uncut
  EXPECT_FALSE(c.points[1].exercised());
  EXPECT_FALSE(c.points[1].converged);
  c.figures = flashupd::compute_figures(c.clean, c.points);
  EXPECT_EQ(c.figures.tried, 2u);
  EXPECT_EQ(c.figures.converged, 1u);
  EXPECT_EQ(c.figures.failed, 0u);
  EXPECT_EQ(c.figures.notExercised, 1u);

  // Shards keep it: the point reads back not exercised, and its count with it.
  const nlohmann::json j = flashupd::campaign_json(c);
  EXPECT_EQ(j["figures"]["not_exercised"], 1);
  const flashupd::SweepCampaign back = flashupd::campaign_from_json(j, "a shard");
  EXPECT_FALSE(back.points[1].exercised());
  EXPECT_EQ(flashupd::compute_figures(back.clean, back.points).notExercised, 1u);

  // A shard from before that called such a point converged counts it as not exercised alone.
  flashupd::PointResult older = c.points[1];
  older.converged = true;
  const flashupd::SweepFigures f = flashupd::compute_figures(c.clean, {c.points[0], older});
  EXPECT_EQ(f.converged, 1u);
  EXPECT_EQ(f.notExercised, 1u);
  EXPECT_EQ(f.failed, 0u);
}

}  // namespace
}  // namespace campaign_test
