// A run of the updater on the simulated board: what goes in, what comes out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/display_timing.h"
#include "sim/engine.h"
#include "sim/events.h"
#include "sim/nor_flash.h"
#include "sim/records.h"

namespace sim {

enum class Outcome : uint8_t {
  kReturned,       // updater_main returned (returnValue holds its value)
  kReset,          // the reset control register restarted the board
  kStatusLoop,     // the status loop changed the lights statusLoopChanges times
  kFatalAlert,     // alert line low and the display has gone off and on again once
  kWaitForever,    // the updater entered an endless wait
  kPowerCut,       // the power was cut
  kTimeout,        // the simulated-time budget ran out
  kBusError,       // an access that no device or RAM answers
  kFirmwareFault,  // the CPU took an exception: undefined instruction or the like (ARM engine)
  kInterrupted,    // the stop flag was raised from outside (a signal to the program)
};

const char* outcome_name(Outcome outcome);  // "returned", "status-loop", ...
// The text of the run's end event: "returned: value 0", "interrupted".
std::string ended_text(Outcome outcome, const std::string& details);

// Which of the run's power cuts came, when it ended kPowerCut.
enum class PowerCutBy : uint8_t {
  kNone,        // neither came (a cut from the debugger is neither)
  kWriteCount,  // powerCutAfterWrites
  kTime,        // powerCutAtNs
};

// Simulated nanoseconds that one bus access to each device costs.
struct AccessCosts {
  uint32_t flashNs = 70;
  uint32_t panelNs = 100;
  uint32_t serialNs = 50;
  uint32_t timerNs = 50;
  uint32_t otherNs = 50;  // hand-over word, GPIO, reset control, RAM seen through the bus
};

// One bus write to the flash window, as the flash saw it.
struct FlashWrite {
  uint64_t index;   // 1 for the run's first write; the N of powerCutAfterWrites
  uint64_t timeNs;  // when the write reached the flash
  uint32_t offset;  // from the start of the flash window
  uint32_t value;
  unsigned width;
  const NorFlash* flash;  // the part just after the write, for an observer that needs its state
};

struct RunOptions {
  // The loader's part.
  std::vector<uint8_t> image;  // the update image file
  uint32_t loadAddress = 0x01000000;
  uint32_t handover = 0;  // the hand-over word at 0x900001E0

  // The flash: no contents means fully erased; otherwise exactly 4 MiB.
  std::optional<std::vector<uint8_t>> flash;
  uint16_t deviceWord = 0x005F;  // autoselect word 1
  uint16_t makerWord = 0x0001;   // autoselect word 0
  FlashTiming flashTiming;       // how fast the part is, and when it gives up
  std::vector<FlashFault> faults;

  // Power cut right after the Nth write to the flash window, or at a simulated time.
  std::optional<uint64_t> powerCutAfterWrites;
  std::optional<uint64_t> powerCutAtNs;
  uint64_t seed = 1;  // what an interrupted operation leaves behind

  uint64_t budgetNs = 300'000'000'000;  // simulated time before the run is stopped
  unsigned statusLoopChanges = 8;

  // Board set-up as the loader leaves it.
  uint32_t serialBaud = 115200;  // 8N1: ten bit times a byte
  DisplayTiming displayTiming;   // the display controller's oscillator and waits
  uint32_t timerStart = 0xFFFFFFFF;
  uint32_t resetControl = 0;                                // the reset control register before the run
  uint32_t gpio[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // 0x90600030, 0x90600034, 0x90600120
  AccessCosts costs;
  // Off: every bus access takes the board's and the flash's general paths, which
  // check each rule in turn; a run gives the same result either way, and tests hold
  // the short paths to that.
  bool shortPaths = true;

  // Word-level program events in the stream (a full update has about a million).
  bool traceFlashWords = false;
  // Panel control writes and the flash's busy line to onEvent, for waveforms.
  bool traceSignals = false;
  // Called with each event as it happens (a live console or status line).
  std::function<void(const Event&)> onEvent;
  // Off: the events go only to onEvent and the result's list stays empty (a
  // streamed trace of a million words need not be held as well).
  bool keepEvents = true;
  // Polled every kStopPollNs of simulated time; once true, the run ends as kInterrupted.
  const std::atomic<bool>* stop = nullptr;
  // Called with every bus write to the flash window, command cycles included, after
  // the flash has taken it (a power-cut campaign maps out the update's writes).
  std::function<void(const FlashWrite&)> onFlashWrite;
  // Moments of simulated time, ascending, at each of which onMoment is called once:
  // at the first bus access (or engine time) that reaches it, where a power cut at
  // that time would strike, with the clock showing the moment during the call.
  std::vector<uint64_t> moments;
  std::function<void(uint64_t atNs, const NorFlash& flash)> onMoment;
};

inline constexpr uint64_t kStopPollNs = 1'000'000;

// Bus accesses the board answered, by device.
struct AccessCounts {
  uint64_t flash = 0, panel = 0, serial = 0, timer = 0, gpio = 0, handover = 0, reset = 0, ram = 0;
  uint64_t total() const { return flash + panel + serial + timer + gpio + handover + reset + ram; }
};

struct RunResult {
  Engine engine = Engine::kHost;  // which engine ran the updater
  Outcome outcome = Outcome::kReturned;
  std::string details;  // bus error: the access; reset: the register value; ...
  int returnValue = 0;  // with kReturned

  std::string console;  // bytes of the console port (0x90300010)
  std::string mirror;   // bytes of the mirror port (0x90200050)

  std::string displayText;  // the 16 positions at the end
  bool displayOn = false;
  std::vector<DisplaySnapshot> displayHistory;

  uint8_t lights = 0;
  std::vector<LightsChange> lightsHistory;  // every pattern latched, in order
  bool alertLow = false;

  std::vector<uint8_t> flash;       // final contents, 4 MiB
  std::vector<int> erasedSectors;   // in the order their erase commands were accepted
  std::vector<int> writtenSectors;  // in the order their programming began
  uint64_t flashWrites = 0;         // bus writes the flash took, command cycles included
  PowerCutBy powerCutBy = PowerCutBy::kNone;
  // One per RunOptions::faults entry, in order: the flash's own record of it.
  std::vector<FaultEffect> faultEffects;

  std::vector<Violation> protocolViolations;
  std::vector<Violation> timingViolations;
  // Cycles the parts take although they are not as the datasheet writes them (the
  // flash ignores address bits above A10 and data bits 15 to 8 of a command): each
  // kind once, "T ns: what".
  std::vector<std::string> notes;

  uint64_t simTimeNs = 0;
  // The part of it the CPU's instructions took: only with a CPU clock (ARM engine).
  uint64_t cpuNs = 0;
  AccessCounts accesses;
  std::vector<Event> events;
};

}  // namespace sim
