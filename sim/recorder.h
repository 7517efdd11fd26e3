// Where the devices report what happened: the timed event stream, its observer and
// the protocol and timing violations. One per board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/events.h"
#include "sim/records.h"
#include "sim/sim_clock.h"

namespace sim {

class Recorder {
 public:
  explicit Recorder(const SimClock& clock) : clock_(clock) {}

  std::function<void(const Event&)> observer;
  bool collect = true;  // keep the events as well as handing them to the observer

  // An event at the current time.
  template <class What>
  void emit(What what) {
    emit_at(clock_.nowNs, std::move(what));
  }
  // An event that a device learnt of after it happened (an operation's end).
  template <class What>
  void emit_at(uint64_t timeNs, What what) {
    if (!observer && !collect) return;
    Event event{timeNs, std::move(what)};
    if (observer) observer(event);
    if (collect) events_.push_back(std::move(event));
  }
  // A signal change (panel control, flash busy) for the observer alone.
  bool signals = false;
  template <class What>
  void signal_at(uint64_t timeNs, What what) {
    if (signals && observer) observer(Event{timeNs, what});
  }
  template <class What>
  void signal(What what) {
    signal_at(clock_.nowNs, what);
  }
  void protocol_violation(std::string text);
  void timing_violation(std::string text);

  std::vector<Event>& events() { return events_; }
  std::vector<Violation>& protocol_violations() { return protocol_; }
  std::vector<Violation>& timing_violations() { return timing_; }
  const std::vector<Event>& events() const { return events_; }
  const std::vector<Violation>& protocol_violations() const { return protocol_; }
  const std::vector<Violation>& timing_violations() const { return timing_; }

 private:
  const SimClock& clock_;
  std::vector<Event> events_;
  std::vector<Violation> protocol_;
  std::vector<Violation> timing_;
};

}  // namespace sim
