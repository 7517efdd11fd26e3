// A campaign takes the flash each cut leaves from one shared run. Checked here
// against the plain way, a run of its own cut at the point: on every edge point of
// a small update, and on moments drawn in time, the flash is the same byte for
// byte and the run ended with the cut, and the points' results are those of the
// plain way.
#include "campaign/sweep_cuts.h"

#include <gtest/gtest.h>

#include "campaign/sweep_campaign.h"
#include "campaign/sweep_points.h"
#include "campaign_fixture.h"
#include "emu/arm_cpu.h"

namespace campaign_test {
namespace {

class SweepCutsTest : public CampaignFixture {
 protected:
  // Every point's shared-run cut against a run cut there on its own; the flashes, point by point.
  static std::vector<std::vector<uint8_t>> expect_cuts_as_alone(
      const flashupd::SweepBase& b, const std::vector<flashupd::CutPoint>& points) {
    std::vector<flashupd::WantedCut> wanted;
    for (size_t i = 0; i < points.size(); ++i)
      wanted.push_back({points[i], flashupd::point_seed(1, points[i]), i});
    std::vector<std::vector<uint8_t>> taken(points.size());
    EXPECT_EQ(flashupd::take_cuts(b.run, wanted,
                                  [&](size_t slot, std::vector<uint8_t> flash) {
                                    taken[slot] = std::move(flash);
                                    return true;
                                  }),
              points.size());
    for (const flashupd::WantedCut& w : wanted) {
      flashupd::PreparedRun alone = b.run;
      if (w.cut.atTime)
        alone.sim.powerCutAtNs = w.cut.timeNs;
      else
        alone.sim.powerCutAfterWrites = w.cut.afterWrites;
      alone.sim.seed = w.seed;
      sim::RunResult r = flashupd::execute_run(alone);
      const std::string where = (w.cut.atTime ? "cut at ns " : "cut after write ") +
                                std::to_string(w.cut.atTime ? w.cut.timeNs : w.cut.afterWrites);
      EXPECT_EQ(r.outcome, sim::Outcome::kPowerCut) << where;
      EXPECT_TRUE(r.flash == taken[w.slot]) << where;
    }
    return taken;
  }
};

TEST_F(SweepCutsTest, EveryEdgeAndMomentCutOfTheSharedRunIsTheCutOfARunOfItsOwn) {
  const flashupd::SweepBase b = base(sim::Engine::kHost);
  std::vector<flashupd::CutPoint> points = flashupd::choose_points("edges", b.clean, 1);
  ASSERT_GT(points.size(), 20u);
  // Moments too: drawn over the update, and the very start (the first access cuts).
  for (const flashupd::CutPoint& p : flashupd::choose_points("random-time:16", b.clean, 1))
    points.push_back(p);
  points.push_back({0, true, 0});
  expect_cuts_as_alone(b, points);

  // The whole point, the run again included, as the plain way gives it: every
  // point lands in its place, and every third (the same flash runs again alike)
  // is run the plain way beside it.
  std::vector<uint64_t> all = flashupd::shard_indices(points.size(), 1, 1);
  const std::vector<flashupd::PointResult> results = flashupd::run_points(b, points, all, 1, 3);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(results[i].index, i);
  for (size_t i = 0; i < points.size(); i += 3) {
    const flashupd::PointResult alone = flashupd::run_point(b, points[i], flashupd::point_seed(1, points[i]));
    EXPECT_EQ(results[i].regions, alone.regions) << "point " << i;
    EXPECT_EQ(results[i].cutOutcome, alone.cutOutcome) << "point " << i;
    EXPECT_EQ(results[i].rerunOutcome, alone.rerunOutcome) << "point " << i;
    EXPECT_EQ(results[i].converged, alone.converged) << "point " << i;
    EXPECT_EQ(results[i].phase, alone.phase) << "point " << i;
    EXPECT_EQ(results[i].sector, alone.sector) << "point " << i;
  }
}

// Whether the ARM engine's CPU cannot be loaded in this build; why into error.
bool no_arm_engine(std::string& error) { return !emu::load_cpu(emu::CpuKind::kDynarmic, &error); }

TEST_F(SweepCutsTest, TheArmEnginesSharedRunCutsAsItsRunsOfTheirOwn) {
  std::string error;
  if (no_arm_engine(error)) GTEST_SKIP() << "this build has no ARM engine: " << error;
  const flashupd::SweepBase b = base(sim::Engine::kArm);
  std::vector<flashupd::CutPoint> points = flashupd::choose_points("random:12", b.clean, 4);
  for (const flashupd::CutPoint& p : flashupd::choose_points("random-time:6", b.clean, 4))
    points.push_back(p);
  expect_cuts_as_alone(b, points);
}

// With a CPU clock the instructions between the writes take board time: a moment
// of the run without it (the host engine's, which the ARM engine's equals) finds
// the clocked run writes behind, with another flash. The shared run still cuts as
// the runs of their own: a clocked run's accesses and their times are the same
// run after run.
TEST_F(SweepCutsTest, WithACpuClockTheSharedRunStillCutsAsItsRunsOfTheirOwn) {
  std::string error;
  if (no_arm_engine(error)) GTEST_SKIP() << "this build has no ARM engine: " << error;
  const flashupd::SweepBase plain = base(sim::Engine::kHost);
  const flashupd::SweepBase clocked = base(sim::Engine::kArm, 200);
  ASSERT_EQ(clocked.run.cpu_mhz, 200u);
  ASSERT_EQ(clocked.clean.writes, plain.clean.writes);
  EXPECT_TRUE(clocked.newFlash == plain.newFlash);
  for (uint64_t i = 0; i < plain.clean.writes; ++i)
    ASSERT_GT(clocked.clean.writeMap[i].timeNs, plain.clean.writeMap[i].timeNs) << "write " << i + 1;

  // Amid the code writes, the moment of write n without the clock.
  const uint64_t n = plain.clean.writes / 2;
  const flashupd::CutPoint moment{0, true, plain.clean.writeMap[n - 1].timeNs};
  uint64_t clockedWrites = 0;
  while (clocked.clean.writeMap[clockedWrites].timeNs < moment.timeNs) ++clockedWrites;
  EXPECT_LT(clockedWrites, n - 1);

  // A few points only: each is a clocked run of its own.
  std::vector<flashupd::CutPoint> points = flashupd::choose_points("random:1", clocked.clean, 5);
  points.push_back(flashupd::choose_points("random-time:1", clocked.clean, 5)[0]);
  points.push_back(moment);
  const std::vector<std::vector<uint8_t>> taken = expect_cuts_as_alone(clocked, points);
  flashupd::PreparedRun plainCut = plain.run;
  plainCut.sim.powerCutAtNs = moment.timeNs;
  plainCut.sim.seed = flashupd::point_seed(1, moment);
  EXPECT_FALSE(flashupd::execute_run(plainCut).flash == taken.back());
}

}  // namespace
}  // namespace campaign_test
