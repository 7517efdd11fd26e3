// How a run ends. Every ending goes through here, from the board's devices and
// clock and from the engines alike: the first decides the run's outcome and its
// details and goes into the event stream; each one, the first and any after it,
// then calls the stop handler (the host engine's throws, the ARM engine's stops
// the emulator). Two endings are patterns in what the board shows rather than
// single accesses, and the referee watches for them:
//
// - the status loop: after the hand-over word has been read, the given number of
//   light changes, not counting the lights' reset at a panel start-up;
// - the fatal alert loop: the alert line has gone low and the display has then been
//   switched off and on again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/recorder.h"
#include "sim/run.h"

namespace sim {

class RunReferee {
 public:
  RunReferee(Recorder& recorder, unsigned statusLoopChanges)
      : recorder_(recorder), statusLoopChanges_(statusLoopChanges) {}

  // An ending with its details, as given.
  void end(Outcome outcome, std::string details = {});
  void set_stop_handler(std::function<void()> handler) { stopHandler_ = std::move(handler); }
  // Called once, at the first ending, before the event goes out: the board closes
  // its short paths there.
  std::function<void()> onEnded;

  // The endings that the board reports, each with its own words.
  void returned(int value);
  void reset(uint32_t control);
  void bus_error(const char* kind, unsigned width, uint32_t address);
  void power_cut_after_write(uint64_t write);
  void power_cut_at(uint64_t ns);
  void budget_spent(uint64_t budgetNs);
  void interrupted() { end(Outcome::kInterrupted); }

  // What the watches see.
  void handover_read() { handoverRead_ = true; }
  void panel_started() { skipNextLights_ = true; }
  void lights_latched();
  void alert_line(bool high);
  void display_power(bool on);

  bool ended() const { return ended_; }
  Outcome outcome() const { return outcome_; }
  const std::string& details() const { return details_; }
  int return_value() const { return returnValue_; }
  PowerCutBy power_cut_by() const { return powerCutBy_; }

 private:
  bool ended_ = false;  // first: the board's short paths test it on every access
  Recorder& recorder_;
  unsigned statusLoopChanges_;

  bool handoverRead_ = false;
  bool skipNextLights_ = false;  // the next latch is the lights' reset at a panel start-up
  unsigned lightChanges_ = 0;
  bool alertLow_ = false;
  bool alertSawOff_ = false;  // the display went off while the alert line was low

  Outcome outcome_ = Outcome::kReturned;
  std::string details_;
  int returnValue_ = 0;
  PowerCutBy powerCutBy_ = PowerCutBy::kNone;
  std::function<void()> stopHandler_;
};

}  // namespace sim
