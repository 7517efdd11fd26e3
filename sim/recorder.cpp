/*
 * Each violation is kept in its list even when collect is off, then emitted as an event with the
 * same time.
 */
#include "sim/recorder.h"

#include <utility>

namespace sim {

void Recorder::protocol_violation(std::string text) {
  protocol_.push_back({clock_.nowNs, text});
  emit(RuleBroken{RuleBroken::kProtocol, std::move(text)});
}

void Recorder::timing_violation(std::string text) {
  timing_.push_back({clock_.nowNs, text});
  emit(RuleBroken{RuleBroken::kTiming, std::move(text)});
}

}  // namespace sim
