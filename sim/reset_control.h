// The reset control register at 0xA0900188. It holds what was last written. The
// reset takes two writes: one that selects the reset function (0x93 in bits 14 to
// 0), then one that keeps it selected and sets bit 15, which restarts the board.
// Bits 31 to 16 play no part.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class ResetControl {
 public:
  static constexpr uint32_t kFunction = 0x7FFF;       // bits 14 to 0
  static constexpr uint32_t kResetFunction = 0x0093;  // the function that bit 15 starts
  static constexpr uint32_t kStart = 0x8000;          // bit 15

  explicit ResetControl(uint32_t value) : value_(value) {}

  uint32_t read() const { return value_; }
  void write(uint32_t value);

  // The board restarts: told the value whose bit 15 started the reset.
  std::function<void(uint32_t value)> onReset;

 private:
  uint32_t value_;
};

}  // namespace sim
