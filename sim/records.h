// What the devices keep of a run besides the event stream: the display's and the
// lights' histories, the rules they saw broken and what each flash fault did. The
// run's result carries them.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct DisplaySnapshot {
  uint64_t timeNs;
  std::string text;  // 16 positions
};

struct LightsChange {
  uint64_t timeNs;
  uint8_t pattern;
};

struct Violation {
  uint64_t timeNs;
  std::string text;
};

// What one fault switch of the flash did: its first effect, as the flash-fault
// event tells it, and how often it acted.
struct FaultEffect {
  unsigned times = 0;  // 0: it never took effect
  uint64_t timeNs = 0;
  int sector = 0;
  uint32_t offset = 0;
  std::string text;
};

}  // namespace sim
