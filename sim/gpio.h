// The GPIO block's output registers that the updater drives, at 0x30, 0x34 and
// 0x120 from the block's base. Each holds what was last written and reads it back;
// a write that changes a register is an event naming the register's bus address,
// one that writes the same value again is none.
#pragma once

#include <cstdint>

#include "sim/recorder.h"

namespace sim {

class Gpio {
 public:
  static constexpr int kOutputs = 3;
  static constexpr uint32_t kOutputOffsets[kOutputs] = {0x030, 0x034, 0x120};

  Gpio(uint32_t base, Recorder& recorder, const uint32_t (&outputs)[kOutputs])
      : base_(base), recorder_(recorder), outputs_{outputs[0], outputs[1], outputs[2]} {}

  // offset: one of kOutputOffsets.
  uint32_t read(uint32_t offset) const { return outputs_[index(offset)]; }
  void write(uint32_t offset, uint32_t value);

 private:
  static int index(uint32_t offset) {
    return offset == kOutputOffsets[0] ? 0 : offset == kOutputOffsets[1] ? 1 : 2;
  }

  uint32_t base_;
  Recorder& recorder_;
  uint32_t outputs_[kOutputs];
};

}  // namespace sim
