// A 4 MiB NOR flash on a 16-bit bus with the AMD-compatible command set: unlock
// cycles, autoselect, word program, sector erase, read/reset, and DQ7/DQ6/DQ5
// status while an embedded operation runs. Programming only clears bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_clock.h"

namespace sim {

struct FlashFault {
  enum Kind {
    kProgramFail,      // program@OFF completes, word reads back wrong (not in bit 7)
    kProgramLateFail,  // DQ5, then completion shown, word wrong
    kProgramTimeout,   // DQ5 and never completes
    kEraseFail,        // erase@SECTOR completes, a word is not 0xFFFF
    kEraseLateFail,    // DQ5, then completion shown, not blank
    kEraseTimeout,     // DQ5 and never completes
    kWeak,             // weak@OFF[:N]: reads back with its lowest 0 bit as 1 once another address is accessed
  };
  Kind kind;
  uint32_t where;      // even flash offset, or sector number for the erase faults
  uint32_t count = 1;  // weak: how many programmings of the word are weak
};

// Parses "program-fail@0x20030", "erase-timeout@12", "weak@0x20000:2"; nullopt if malformed.
std::optional<FlashFault> parse_flash_fault(const std::string& spec, std::string* error);

struct NorFlashConfig {
  uint16_t makerWord = 0x0001;   // autoselect word 0
  uint16_t deviceWord = 0x005F;  // autoselect word 1; its low byte is the device code
  uint64_t programNs = 9'000;
  uint64_t eraseNs = 700'000'000;
  uint64_t programLimitNs = 200'000;      // DQ5 rises when an operation runs longer than this
  uint64_t eraseLimitNs = 5'000'000'000;
  std::vector<FlashFault> faults;
  std::optional<uint64_t> powerCutAfterWrites;  // power fails right after the Nth write to the window
  uint64_t seed = 1;                            // decides what an interrupted operation leaves
};

class NorFlash {
 public:
  static constexpr uint32_t kSize = 0x400000;
  static constexpr int kSectorCount = 71;

  NorFlash(NorFlashConfig config, SimClock& clock);

  // Contents: a missing file means a fully erased flash.
  void load(const std::vector<uint8_t>& contents);  // exactly kSize bytes
  const std::vector<uint8_t>& contents() const { return array_; }

  // Bus accesses inside the window; offset is from the window's start. A 32-bit
  // read is two 16-bit bus cycles. Writes of width 8 or 32 are protocol violations.
  uint32_t read(unsigned width, uint32_t offset);
  void write(unsigned width, uint32_t offset, uint32_t value);

  // Power fails now: an operation in flight leaves its sector or word part-done.
  void cut_power();
  // True once the write count of powerCutAfterWrites has been reached (and the
  // power is cut); the board then ends the run.
  bool power_lost() const { return powerLost_; }

  // What the board reports.
  const std::vector<int>& erased_sectors() const { return erased_; }    // erase commands accepted
  const std::vector<int>& written_sectors() const { return written_; }  // programming began
  const std::vector<std::string>& violations() const { return violations_; }
  uint64_t writes() const { return writes_; }

  static int sector_of(uint32_t offset);
  static uint32_t sector_start(int sector);

 private:
  // Implementation details are the model's own.
  NorFlashConfig config_;
  SimClock& clock_;
  std::vector<uint8_t> array_;
  std::vector<int> erased_;
  std::vector<int> written_;
  std::vector<std::string> violations_;
  uint64_t writes_ = 0;
  bool powerLost_ = false;
};

}  // namespace sim
