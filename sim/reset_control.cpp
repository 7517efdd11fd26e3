/*
 * Checks each write against the value before it, so 0x8093 restarts only once reset was selected.
 */
#include "sim/reset_control.h"

namespace sim {

void ResetControl::write(uint32_t value) {
  const bool selected = (value_ & kFunction) == kResetFunction;
  value_ = value;
  if (selected && (value & (kStart | kFunction)) == (kStart | kResetFunction) && onReset) onReset(value);
}

}  // namespace sim
