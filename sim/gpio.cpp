/*
 * Drops a write of the held value, otherwise stores it before emitting.
 */
#include "sim/gpio.h"

namespace sim {

void Gpio::write(uint32_t offset, uint32_t value) {
  uint32_t& output = outputs_[index(offset)];
  if (output == value) return;
  output = value;
  recorder_.emit(GpioWrite{base_ + offset, value});
}

}  // namespace sim
