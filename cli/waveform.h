// The board's lines as a Value Change Dump: each serial port's transmit line bit
// by bit at its baud rate, the panel bus cycle lines and the alert line, the
// display's E and RS inputs, the eight lights and the flash's RY/BY# line, in
// simulated nanoseconds. Fed from the run's event stream as it happens; keeps
// only changes, and only those inside the window asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/events.h"

namespace flashupd {

class Waveform {
 public:
  Waveform(uint32_t baud, uint64_t from_ns, uint64_t to_ns);

  void on_event(const sim::Event& event);
  // The dump, from the window's start to the run's end or the window's end.
  std::string vcd_text(uint64_t end_ns) const;

  enum Wire : uint8_t {
    kConsoleTx,
    kMirrorTx,
    kCycle8,
    kCycle10,
    kCycle11,
    kCycle12,
    kAlert,
    kDisplayE,
    kDisplayRs,
    kLight0,  // to kLight0 + 7
    kFlashReady = kLight0 + 8,
    kWireCount,
  };
  static const char* wire_name(int wire);

 private:
  void set(uint64_t t, int wire, bool level);
  void panel_control(uint64_t t, uint16_t control);
  void serial_byte(uint64_t t, sim::SerialLine line, uint8_t byte);

  struct Change {
    uint64_t t;
    uint8_t wire;
    uint8_t level;
  };
  uint32_t baud_;
  uint64_t byte_ns_;
  uint64_t from_, to_;
  uint8_t start_[kWireCount];  // the levels at the window's start
  bool at_start_ = false;      // setting the levels the board comes up with
  std::vector<Change> changes_;
  uint64_t line_free_[2] = {0, 0};
};

}  // namespace flashupd
