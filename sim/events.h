// What the board saw, in the order it happened: the stream of timed events that a
// run hands to its observer and collects in its result.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum class EventKind : uint8_t {
  kConsole,         // port: 0 console, 1 mirror; value: the byte
  kDisplay,         // text: the 16 positions, taken when position 15 is written
  kDisplayPower,    // value: 1 on, 0 off
  kLights,          // value: the pattern latched
  kAlert,           // value: the alert line's level (0 low, 1 high)
  kGpio,            // address: the output register; value: its new contents
  kFlashErase,      // value: the sector whose erase command was accepted
  kFlashEraseDone,  // value: the sector
  kFlashWrite,      // value: a sector whose programming begins
  kFlashProgram,    // address: flash offset; value: the word (only when word tracing is asked for)
  kFlashFault,      // value: the sector; address: flash offset; text: how the operation failed
  kViolation,       // text: what was breached; value: 0 protocol, 1 timing
  kEnd,             // text: the outcome and its details
  // Signals for waveforms: handed to the observer only, and only when a run asks
  // for them; never kept in the result's events.
  kPanelControl,  // value: the panel control register as written
  kFlashBusy,     // value: 1 while a program or erase runs (RY/BY# low), 0 when it has ended
};

const char* event_kind_name(EventKind kind);

struct Event {
  uint64_t timeNs = 0;
  EventKind kind = EventKind::kEnd;
  uint8_t port = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  std::string text;
};

}  // namespace sim
