// A campaign's verdict as the command line prints it: a matrix case whose fault
// never took effect is marked not exercised in run's own words (as run --json tells
// them), and a sweep point whose cut never came is counted and told in the table.
// The verdicts themselves are the campaign room's (tests/campaign).
#include <gtest/gtest.h>

#include <sstream>

#include "campaign/fault_matrix.h"
#include "campaign/sweep_campaign.h"
#include "campaign/sweep_figures.h"
#include "campaign/sweep_points.h"
#include "cli/fault_matrix_table.h"
#include "cli/run_request_reading.h"
#include "cli/sweep_table.h"
#include "cli_harness.h"
#include "sweep_fixture.h"

namespace clitest {
namespace {

class CampaignTablesTest : public SweepFixture {
 protected:
  flashupd::SweepBase base() {
    flashupd::RunCommandOptions o;
    o.image = image;
    o.flash = oldFlash;
    o.engine = sim::Engine::kHost;
    flashupd::PreparedRun run = flashupd::prepare_run(flashupd::run_request(o));
    run.sim.keepEvents = false;
    return flashupd::clean_run(std::move(run));
  }
};

TEST_F(CampaignTablesTest, MatrixCaseWhoseFaultNeverFiresIsMarkedInRunsWords) {
  const flashupd::SweepBase b = base();
  flashupd::FaultMatrix placed = flashupd::fault_cases(b);
  ASSERT_FALSE(placed.cases.empty());
  // A sector the small update never erases, beside a case the matrix placed.
  flashupd::FaultMatrix m;
  m.cases = {placed.cases.front(),
             {"erase-fail@70", flashupd::Region::kCode, "last", {}, {}, false, false, {}}};
  flashupd::run_fault_cases(b, m.cases, 2);

  const Outcome run = flashupd({"run", image, "--engine", "host", "--flash", oldFlash, "--flash-out",
                                dir.path("out.bin"), "--fault", "erase-fail@70", "--json"});
  const nlohmann::json told = parse_json(run.out)["faults"][0];
  ASSERT_EQ(told["took_effect"], false);
  const nlohmann::json j = flashupd::fault_matrix_json(m, b.run);
  EXPECT_EQ(j["faults"][1]["why"], told["why"]);
  std::ostringstream table;
  flashupd::print_fault_matrix(m, table);
  EXPECT_NE(table.str().find("<- not exercised: never took effect: " + told["why"].get<std::string>()),
            std::string::npos)
      << table.str();
}

TEST_F(CampaignTablesTest, SweepPointWhoseCutNeverComesIsToldInTheTable) {
  const flashupd::SweepBase b = base();
  const std::vector<flashupd::CutPoint> points = {flashupd::choose_points("edges", b.clean, 1).front(),
                                                  {b.clean.writes + 10, false, b.clean.timeNs}};
  flashupd::SweepCampaign c;
  c.pointsSpec = "two";
  c.clean = b.clean;
  c.points = flashupd::run_points(b, points, {0, 1}, 1, 2);
  ASSERT_EQ(c.points.size(), 2u);
  c.figures = flashupd::compute_figures(c.clean, c.points);
  std::ostringstream table;
  flashupd::print_sweep_table(c, table);
  EXPECT_NE(table.str().find("not exercised: 1"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("not exercised: the cut never came, the run ended " + b.clean.outcome),
            std::string::npos)
      << table.str();
}

}  // namespace
}  // namespace clitest
