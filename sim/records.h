// What the devices keep of a run besides the event stream: the display's and the
// lights' histories and the rules they saw broken. The run's result carries them.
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

}  // namespace sim
