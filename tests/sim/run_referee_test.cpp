// The referee of a run's end: the words of each ending, the first ending deciding,
// and the two watches, the status loop and the fatal alert loop.
#include "sim/run_referee.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using sim::Outcome;
using sim::PowerCutBy;
using sim::RunReferee;

struct Referee {
  explicit Referee(unsigned statusLoopChanges = 3) : referee(recorder, statusLoopChanges) {
    referee.set_stop_handler([this] { ++stops; });
  }
  // The RunEnded events, as the event stream tells them.
  std::vector<std::string> ended_texts() const {
    std::vector<std::string> texts;
    for (const sim::Event& e : recorder.events()) {
      if (const auto* ended = e.as<sim::RunEnded>()) texts.push_back(ended->text);
    }
    return texts;
  }
  sim::SimClock clock;
  sim::Recorder recorder{clock};
  RunReferee referee;
  int stops = 0;
};

TEST(RunReferee, EachEndingHasItsOutcomeAndItsWords) {
  struct Case {
    const char* name;
    std::function<void(RunReferee&)> end;
    Outcome outcome;
    const char* text;  // the RunEnded event's
    PowerCutBy powerCutBy;
    int returnValue;
  };
  const Case cases[] = {
      {"returned", [](RunReferee& r) { r.returned(-3); }, Outcome::kReturned, "returned: value -3",
       PowerCutBy::kNone, -3},
      {"reset", [](RunReferee& r) { r.reset(0xABCD8093); }, Outcome::kReset,
       "reset: reset control 0xABCD8093", PowerCutBy::kNone, 0},
      {"bus error", [](RunReferee& r) { r.bus_error("write", 16, 0x60000010); }, Outcome::kBusError,
       "bus-error: write16 at 0x60000010", PowerCutBy::kNone, 0},
      {"cut by writes", [](RunReferee& r) { r.power_cut_after_write(200000); }, Outcome::kPowerCut,
       "power-cut: after flash write 200000", PowerCutBy::kWriteCount, 0},
      {"cut in time", [](RunReferee& r) { r.power_cut_at(2000000000); }, Outcome::kPowerCut,
       "power-cut: at 2000000000 ns", PowerCutBy::kTime, 0},
      {"budget", [](RunReferee& r) { r.budget_spent(5000); }, Outcome::kTimeout, "timeout: budget of 5000 ns",
       PowerCutBy::kNone, 0},
      {"interrupted", [](RunReferee& r) { r.interrupted(); }, Outcome::kInterrupted, "interrupted",
       PowerCutBy::kNone, 0},
      {"an engine's ending", [](RunReferee& r) { r.end(Outcome::kFirmwareFault, "undefined instruction"); },
       Outcome::kFirmwareFault, "firmware-fault: undefined instruction", PowerCutBy::kNone, 0},
      {"a debugger's cut", [](RunReferee& r) { r.end(Outcome::kPowerCut, "from the debugger at 7 ns"); },
       Outcome::kPowerCut, "power-cut: from the debugger at 7 ns", PowerCutBy::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Referee r;
    EXPECT_FALSE(r.referee.ended());
    c.end(r.referee);
    EXPECT_TRUE(r.referee.ended());
    EXPECT_EQ(r.referee.outcome(), c.outcome);
    EXPECT_EQ(sim::ended_text(r.referee.outcome(), r.referee.details()), c.text);
    EXPECT_EQ(r.ended_texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(r.referee.power_cut_by(), c.powerCutBy);
    EXPECT_EQ(r.referee.return_value(), c.returnValue);
    EXPECT_EQ(r.stops, 1);
  }
}

// Once a run has ended, a later ending changes nothing of the result, and the
// engine is still told to stop: an emulator may make an access after the end.
TEST(RunReferee, TheFirstEndingDecidesAndEveryEndingStops) {
  Referee r;
  r.referee.bus_error("read", 32, 0x12345678);
  r.referee.power_cut_after_write(12);
  r.referee.power_cut_at(900);
  r.referee.returned(1);
  EXPECT_EQ(r.referee.outcome(), Outcome::kBusError);
  EXPECT_EQ(r.referee.details(), "read32 at 0x12345678");
  EXPECT_EQ(r.referee.power_cut_by(), PowerCutBy::kNone);
  EXPECT_EQ(r.ended_texts(), std::vector<std::string>{"bus-error: read32 at 0x12345678"});
  EXPECT_EQ(r.stops, 4);
}

TEST(RunReferee, TheStatusLoopCountsLightChangesOnceTheHandoverWordIsRead) {
  Referee r(3);
  r.referee.lights_latched();  // before the hand-over word: the updater at work
  r.referee.lights_latched();
  r.referee.lights_latched();
  EXPECT_FALSE(r.referee.ended());
  r.referee.handover_read();
  r.referee.lights_latched();
  r.referee.panel_started();
  r.referee.lights_latched();  // the lights' reset at the panel's start-up
  r.referee.lights_latched();
  EXPECT_FALSE(r.referee.ended());
  r.referee.lights_latched();
  EXPECT_EQ(r.referee.outcome(), Outcome::kStatusLoop);
  EXPECT_EQ(r.referee.details(), "after 3 light changes");
  r.referee.lights_latched();
  EXPECT_EQ(r.stops, 1) << "a watch stops watching at the end";
}

// The alert loop: the alert line low, then the display off and on again. The steps:
// L and H the alert line low and high, 0 and 1 the display off and on.
TEST(RunReferee, TheFatalAlertLoopIsTheDisplayBlinkingWhileTheAlertIsLow) {
  struct Case {
    const char* steps;
    bool ends;
  };
  const Case cases[] = {
      {"L01", true},   {"0L01", true},  {"L0011", true},  {"01", false},    {"L1", false},
      {"L0H1", false}, {"L0L1", false}, {"L0HL1", false}, {"L0HL01", true}, {"H01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Referee r;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'L' || *s == 'H') {
        r.referee.alert_line(*s == 'H');
      } else {
        r.referee.display_power(*s == '1');
      }
    }
    EXPECT_EQ(r.referee.ended(), c.ends);
    if (c.ends) {
      EXPECT_EQ(r.referee.outcome(), Outcome::kFatalAlert);
      EXPECT_EQ(r.referee.details(), "display blinked off and on");
      EXPECT_EQ(r.stops, 1);
    }
  }
}

}  // namespace
