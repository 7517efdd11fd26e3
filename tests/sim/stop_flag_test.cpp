// A run stopped from outside (the program got a signal) ends at its next look at
// the stop flag, and a run that hands its events on without keeping them sees
// the same events.
#include <gtest/gtest.h>

#include <atomic>

#include "run_fixture.h"

namespace simtest {
namespace {

const BuiltImage& small() {
  static const BuiltImage image = build(small_image());
  return image;
}

TEST(StopFlag, EndsTheRunAsInterruptedWithinOnePollOfBeingRaised) {
  std::atomic<bool> stop{false};
  uint64_t raised_at = 0;
  sim::RunOptions options = options_for(small());
  options.stop = &stop;
  options.onEvent = [&](const sim::Event& e) {
    // Raised when the first sector's programming begins, as a signal might be.
    if (e.is<sim::FlashWriteStart>() && !stop) {
      raised_at = e.timeNs;
      stop = true;
    }
  };
  sim::RunResult r = sim::run_host(options);
  ASSERT_EQ(r.outcome, sim::Outcome::kInterrupted);
  ASSERT_NE(raised_at, 0u);
  EXPECT_GE(r.simTimeNs, raised_at);
  EXPECT_LE(r.simTimeNs, raised_at + 2 * sim::kStopPollNs) << "the flag was looked at too late";
  EXPECT_EQ(r.writtenSectors.size(), 1u);
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(std::get<sim::RunEnded>(r.events.back().what).text, "interrupted");
}

TEST(StopFlag, ALoweredFlagChangesNothing) {
  std::atomic<bool> stop{false};
  sim::RunOptions watched = options_for(small());
  watched.stop = &stop;
  sim::RunResult a = sim::run_host(options_for(small()));
  sim::RunResult b = sim::run_host(watched);
  EXPECT_EQ(b.outcome, a.outcome);
  EXPECT_EQ(b.simTimeNs, a.simTimeNs);
  EXPECT_EQ(b.flash, a.flash);
  EXPECT_EQ(b.events.size(), a.events.size());
}

TEST(KeepEvents, OffHandsEveryEventOnAndKeepsNone) {
  sim::RunOptions options = options_for(small());
  options.keepEvents = false;
  size_t seen = 0;
  options.onEvent = [&](const sim::Event&) { ++seen; };
  sim::RunResult streamed = sim::run_host(options);
  sim::RunResult kept = sim::run_host(options_for(small()));
  EXPECT_TRUE(streamed.events.empty());
  EXPECT_EQ(seen, kept.events.size());
  EXPECT_EQ(streamed.flash, kept.flash);
}

}  // namespace
}  // namespace simtest
