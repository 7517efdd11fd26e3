// A serial port, transmit side: status bit 3 set means it takes one more byte; each
// byte then occupies the line for its ten bit times (8N1) at the configured rate.
#pragma once

#include <cstdint>
#include <string>

#include "sim/recorder.h"
#include "sim/sim_clock.h"

namespace sim {

class SerialPort {
 public:
  static constexpr uint32_t kReady = 0x08;

  SerialPort(uint8_t port, SimClock& clock, Recorder& recorder, uint32_t baud)
      : port_(port), clock_(clock), recorder_(recorder), byteNs_((10'000'000'000ull + baud - 1) / baud) {}

  // A status read of a busy port moves the clock on to the moment the byte has
  // left: the poll loop's next reading finds the port ready, as it would.
  uint32_t status() {
    if (clock_.now_ns >= busyUntil_) return kReady;
    clock_.advance_to(busyUntil_);
    return 0;
  }

  void transmit(uint8_t byte);

  bool ready() const { return clock_.now_ns >= busyUntil_; }
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  uint64_t byte_ns() const { return byteNs_; }

 private:
  uint8_t port_;
  SimClock& clock_;
  Recorder& recorder_;
  uint64_t byteNs_;
  uint64_t busyUntil_ = 0;
  std::string bytes_;
};

}  // namespace sim
