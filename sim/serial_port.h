// A serial port, transmit side, as a UART with a holding register in front of its
// shift register: status bit 3 set means the holding register is empty and takes a
// byte. A byte written to an idle port goes on to the shift register at once, so the
// port is ready again straight away; each byte occupies the line for its ten bit
// times (8N1) at the configured rate.
#pragma once

#include <cstdint>
#include <string>

#include "sim/recorder.h"
#include "sim/sim_clock.h"

namespace sim {

class SerialPort {
 public:
  static constexpr uint32_t kReady = 0x08;

  SerialPort(SerialLine line, SimClock& clock, Recorder& recorder, uint32_t baud)
      : line_(line), clock_(clock), recorder_(recorder), byteNs_((10'000'000'000ull + baud - 1) / baud) {}

  // A status read of a full port moves the clock on to the moment the waiting byte
  // moves on to the shift register: the poll loop's next reading finds the port
  // ready, as it would.
  uint32_t status() {
    if (ready()) return kReady;
    clock_.advance_to(lineFreeNs_ - byteNs_);
    return 0;
  }

  void transmit(uint8_t byte);

  // The holding register is empty: at most the byte in the shift register is left.
  bool ready() const { return clock_.nowNs + byteNs_ >= lineFreeNs_; }
  // The line has sent every byte given.
  bool idle() const { return clock_.nowNs >= lineFreeNs_; }
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  uint64_t byte_ns() const { return byteNs_; }

 private:
  SerialLine line_;
  SimClock& clock_;
  Recorder& recorder_;
  uint64_t byteNs_;
  uint64_t lineFreeNs_ = 0;  // when the last byte given has left the shift register
  std::string bytes_;
};

}  // namespace sim
