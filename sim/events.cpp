/*
 * Reads an event's name from its active alternative's static kName.
 */
#include "sim/events.h"

#include <type_traits>

namespace sim {

const char* Event::name() const {
  return std::visit([](const auto& w) { return std::decay_t<decltype(w)>::kName; }, what);
}

}  // namespace sim
