// The display controller's timing, in one place: its execution times at the nominal
// oscillator, the oscillator this part runs at, and the waits of its power-on.
#pragma once

#include <cstdint>

namespace sim {

struct DisplayTiming {
  static constexpr uint32_t kNominalOscillatorHz = 270'000;  // the datasheet's times are for this

  uint32_t oscillatorHz = kNominalOscillatorHz;
  // At the nominal oscillator; they scale with its period.
  uint64_t execNs = 37'000;          // most instructions, and a character
  uint64_t clearNs = 1'520'000;      // clear display, return home
  uint64_t addressUpdateNs = 4'000;  // after a character, until the address counter has moved
  // Fixed: they wait for the supply and the internal reset, not for the oscillator.
  uint64_t powerOnNs = 40'000'000;   // from power-on to the first instruction
  uint64_t initFirstNs = 4'100'000;  // after the first function set
  uint64_t initSecondNs = 100'000;   // after the second

  // A datasheet time at this part's oscillator.
  uint64_t scaled(uint64_t nominalNs) const {
    return (nominalNs * kNominalOscillatorHz + oscillatorHz - 1) / oscillatorHz;
  }
};

}  // namespace sim
