// What the board saw, in the order it happened: the stream of timed events that a
// run hands to its observer and collects in its result. Each kind of event is a
// small struct of its own, so that every field says what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace sim {

enum class SerialLine : uint8_t { kConsole = 0, kMirror = 1 };

// A byte handed to a serial port's transmitter.
struct SerialByte {
  static constexpr const char* kName = "console";
  SerialLine line;
  uint8_t byte;
  bool operator==(const SerialByte&) const = default;
};

// The display's 16 positions, taken when position 15 is written.
struct DisplayShown {
  static constexpr const char* kName = "display";
  std::string text;
  bool operator==(const DisplayShown&) const = default;
};

struct DisplayPower {
  static constexpr const char* kName = "display-power";
  bool on;
  bool operator==(const DisplayPower&) const = default;
};

struct LightsLatched {
  static constexpr const char* kName = "lights";
  uint8_t pattern;
  bool operator==(const LightsLatched&) const = default;
};

// The panel's alert line changed level (low is the alert).
struct AlertLevel {
  static constexpr const char* kName = "alert";
  bool high;
  bool operator==(const AlertLevel&) const = default;
};

// A GPIO output register written with new contents.
struct GpioWrite {
  static constexpr const char* kName = "gpio";
  uint32_t address;
  uint32_t value;
  bool operator==(const GpioWrite&) const = default;
};

// The flash accepted a sector erase command.
struct FlashEraseStart {
  static constexpr const char* kName = "flash-erase";
  int sector;
  bool operator==(const FlashEraseStart&) const = default;
};

// A sector's erase has ended blank.
struct FlashEraseDone {
  static constexpr const char* kName = "flash-erase-done";
  int sector;
  bool operator==(const FlashEraseDone&) const = default;
};

// The first program command in a sector since its last erase.
struct FlashWriteStart {
  static constexpr const char* kName = "flash-write";
  int sector;
  bool operator==(const FlashWriteStart&) const = default;
};

// One program command: only when word tracing is asked for.
struct FlashProgram {
  static constexpr const char* kName = "flash-program";
  uint32_t offset;  // from the start of the flash
  uint16_t word;
  bool operator==(const FlashProgram&) const = default;
};

// A fault switched on in the flash model taking effect.
struct FlashFailure {
  static constexpr const char* kName = "flash-fault";
  enum Operation : uint8_t {
    kProgram,   // a program that ended wrong or ran past its time limit
    kErase,     // an erase that ended not blank or ran past its time limit
    kWeakWord,  // a weak word losing a bit after it programmed and polled right
  } operation;
  int sector;
  uint32_t offset;   // the word programmed, or the erased sector's start
  std::string text;  // how it failed, as told: "program: word reads back wrong"
  bool operator==(const FlashFailure&) const = default;
};

// A cycle the flash takes although not as the datasheet writes it: bits the part
// ignores. Not a violation; the run's notes keep it too.
struct FlashNote {
  static constexpr const char* kName = "flash-note";
  std::string text;
  bool operator==(const FlashNote&) const = default;
};

struct RuleBroken {
  static constexpr const char* kName = "violation";
  enum Rule : uint8_t { kProtocol, kTiming } rule;
  std::string text;  // what was breached
  bool operator==(const RuleBroken&) const = default;
};

struct RunEnded {
  static constexpr const char* kName = "end";
  std::string text;  // the outcome's name, then ": " and its details when it has any
  bool operator==(const RunEnded&) const = default;
};

// Signals for waveforms and the profile: handed to the observer only, and only when a run asks
// for them; never kept in the result's events.
struct PanelControl {
  static constexpr const char* kName = "panel-control";
  uint16_t control;  // the panel control register as written
  bool operator==(const PanelControl&) const = default;
};

// The flash's RY/BY# line.
struct FlashBusy {
  static constexpr const char* kName = "flash-busy";
  bool busy;               // a program or erase runs (RY/BY# low); false when it has ended
  bool erase = false;      // with busy: an erase begins or resumes, not a program
  bool suspended = false;  // without busy: the line went high because an erase was suspended
  bool operator==(const FlashBusy&) const = default;
};

// The display controller took an instruction or a character and is busy with it
// (its busy flag set) for ns.
struct DisplayBusy {
  static constexpr const char* kName = "display-busy";
  uint64_t ns;
  bool operator==(const DisplayBusy&) const = default;
};

using EventWhat = std::variant<SerialByte, DisplayShown, DisplayPower, LightsLatched, AlertLevel, GpioWrite,
                               FlashEraseStart, FlashEraseDone, FlashWriteStart, FlashProgram, FlashFailure,
                               FlashNote, RuleBroken, RunEnded, PanelControl, FlashBusy, DisplayBusy>;

struct Event {
  uint64_t timeNs = 0;
  EventWhat what;

  template <class What>
  bool is() const {
    return std::holds_alternative<What>(what);
  }
  // Null when the event is of another kind.
  template <class What>
  const What* as() const {
    return std::get_if<What>(&what);
  }
  // "console", "flash-erase", ...: the name the trace gives it.
  const char* name() const;
  // A waveform signal, which the trace and the report leave out.
  bool is_signal() const { return is<PanelControl>() || is<FlashBusy>() || is<DisplayBusy>(); }
};

// A visitor from one lambda for each kind: std::visit(Overloaded{...}, event.what).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace sim
