// The hand-over word at 0x900001E0: the value the board's loader leaves for the
// program it starts. The program only reads it; a write is a protocol violation,
// and the word keeps the loader's value.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/recorder.h"

namespace sim {

class HandoverWord {
 public:
  HandoverWord(uint32_t value, Recorder& recorder) : value_(value), recorder_(recorder) {}

  uint32_t read() {
    if (onRead) onRead();
    return value_;
  }
  void write(uint32_t value);

  // Told of every read: the status loop counts only once the program has read its word.
  std::function<void()> onRead;

  uint32_t value() const { return value_; }

 private:
  uint32_t value_;
  Recorder& recorder_;
};

}  // namespace sim
