/*
 * Puts the board's endings into words and passes them to end(), which keeps the first. The watches
 * carry flags from one call to the next: light changes count only once the hand-over word has been
 * read, and a display switched on ends the run only if it went off while the alert line was low.
 */
#include "sim/run_referee.h"

#include <utility>

#include "sim/text_format.h"

namespace sim {

void RunReferee::end(Outcome outcome, std::string details) {
  if (!ended_) {
    // Set before onEnded runs, so that the callback already sees the run as ended and a nested
    // ending cannot replace this one.
    ended_ = true;
    if (onEnded) onEnded();
    outcome_ = outcome;
    details_ = std::move(details);
    recorder_.emit(RunEnded{ended_text(outcome, details_)});
  }
  // Comes last because the handler may throw: by then the outcome and its event are recorded.
  if (stopHandler_) stopHandler_();
}

// ---------------------------------------------------------------------------
// The board's endings
// ---------------------------------------------------------------------------

void RunReferee::returned(int value) {
  // Stored even after another ending, so it means something only with kReturned.
  returnValue_ = value;
  end(Outcome::kReturned, text_format("value %d", value));
}

void RunReferee::reset(uint32_t control) { end(Outcome::kReset, "reset control " + hex32(control)); }

void RunReferee::bus_error(const char* kind, unsigned width, uint32_t address) {
  end(Outcome::kBusError, text_format("%s%u at %s", kind, width, hex32(address).c_str()));
}

// What cut the power is kept only for the cut that ends the run.
void RunReferee::power_cut_after_write(uint64_t write) {
  if (!ended_) powerCutBy_ = PowerCutBy::kWriteCount;
  end(Outcome::kPowerCut, text_format("after flash write %llu", static_cast<unsigned long long>(write)));
}

void RunReferee::power_cut_at(uint64_t ns) {
  if (!ended_) powerCutBy_ = PowerCutBy::kTime;
  end(Outcome::kPowerCut, text_format("at %llu ns", static_cast<unsigned long long>(ns)));
}

void RunReferee::budget_spent(uint64_t budgetNs) {
  end(Outcome::kTimeout, text_format("budget of %llu ns", static_cast<unsigned long long>(budgetNs)));
}

// ---------------------------------------------------------------------------
// The watches
// ---------------------------------------------------------------------------

void RunReferee::lights_latched() {
  // Tested before the other conditions, so that the start-up latch uses up the flag even when
  // changes are not being counted yet.
  if (skipNextLights_) {
    skipNextLights_ = false;
    return;
  }
  if (!handoverRead_ || ended_) return;
  if (++lightChanges_ >= statusLoopChanges_) {
    end(Outcome::kStatusLoop, text_format("after %u light changes", lightChanges_));
  }
}

void RunReferee::alert_line(bool high) {
  alertLow_ = !high;
  if (alertLow_) alertSawOff_ = false;
}

void RunReferee::display_power(bool on) {
  if (!alertLow_ || ended_) return;
  if (!on) {
    alertSawOff_ = true;
  } else if (alertSawOff_) {
    end(Outcome::kFatalAlert, "display blinked off and on");
  }
}

}  // namespace sim
