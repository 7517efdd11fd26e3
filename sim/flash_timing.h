// The flash part's timing, in one place: what its datasheet gives (the typical and
// maximum times, which the CFI table reports) and how this board's part behaves
// (how long its operations take, the sector erase window, when DQ5 rises).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct FlashTiming {
  // The datasheet's figures for the part.
  uint64_t programTypicalNs = 9'000;  // one word
  uint64_t programMaxNs = 300'000;
  uint64_t eraseTypicalNs = 700'000'000;  // one sector
  uint64_t eraseMaxNs = 15'000'000'000;

  // How long this part takes.
  uint64_t programNs = 9'000;
  uint64_t eraseNs = 700'000'000;   // per sector, its preprogramming included
  unsigned preprogramPercent = 20;  // the first part of an erase programs every word to 0x0000
  uint64_t eraseWindowNs = 50'000;  // after a 0x30, the time a further 0x30 adds a sector
  uint64_t suspendNs = 20'000;      // from 0xB0 until the erase has stopped

  // DQ5 rises when an operation has run this long (per sector for an erase).
  uint64_t programLimitNs = 200'000;
  uint64_t eraseLimitNs = 5'000'000'000;

  // Today's board: the typical times, with time limits below the datasheet's maxima.
  static FlashTiming board_default() { return {}; }
  // A part at its typical times; DQ5 rises only past the maxima.
  static FlashTiming typical();
  // A part at the datasheet's maxima, the slowest it may be and still meet them.
  static FlashTiming maximum();
};

// What a NOR part can take for each kind of time a timing file gives (a word
// program's typical and maximum time, this part's time and its limit share one
// range, as do a sector erase's; a chip erase of all 71 sectors takes 71 of
// those). A time far beyond any part would only reach past every budget, or wrap
// the model's arithmetic around.
struct TimeRange {
  uint64_t minNs;
  uint64_t maxNs;
  const char* what;  // "a word program"
};
inline constexpr TimeRange kWordProgramRange{1'000, 1'000'000'000, "a word program"};
inline constexpr TimeRange kSectorEraseRange{1'000'000, 60'000'000'000, "a sector erase"};
inline constexpr TimeRange kEraseWindowRange{1'000, 10'000'000, "the sector erase window"};
inline constexpr TimeRange kSuspendRange{1'000, 10'000'000, "an erase suspend"};

// "typ", "max", or the text of a JSON object whose members (program_ns, erase_ns,
// ...) replace the board default's; nullopt with a reason if malformed or outside
// its range.
std::optional<FlashTiming> flash_timing_named(const std::string& name);
std::optional<FlashTiming> parse_flash_timing(const std::string& json, std::string* error);

}  // namespace sim
