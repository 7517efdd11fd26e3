#include "sim/recorder.h"

#include <utility>

namespace sim {

void Recorder::emit(EventKind kind, uint32_t value, std::string text, uint32_t address, uint8_t port) {
  Event event{clock_.nowNs, kind, port, address, value, std::move(text)};
  if (observer) observer(event);
  if (collect) events_.push_back(std::move(event));
}

void Recorder::emit_at(uint64_t timeNs, EventKind kind, uint32_t value, std::string text, uint32_t address) {
  Event event{timeNs, kind, 0, address, value, std::move(text)};
  if (observer) observer(event);
  if (collect) events_.push_back(std::move(event));
}

void Recorder::signal_at(uint64_t timeNs, EventKind kind, uint32_t value) {
  if (signals && observer) observer(Event{timeNs, kind, 0, 0, value, {}});
}

void Recorder::protocol_violation(std::string text) {
  protocol_.push_back({clock_.nowNs, text});
  emit(EventKind::kViolation, 0, std::move(text));
}

void Recorder::timing_violation(std::string text) {
  timing_.push_back({clock_.nowNs, text});
  emit(EventKind::kViolation, 1, std::move(text));
}

}  // namespace sim
