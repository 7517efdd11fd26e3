#include "sim/serial_port.h"

#include "sim/text_format.h"

namespace sim {

void SerialPort::transmit(uint8_t byte) {
  uint64_t now = clock_.now_ns;
  if (now < busyUntil_) {
    // The transmitter holds one byte: this one overruns the byte still going out.
    recorder_.protocol_violation(
        text_format("serial port %u: byte 0x%02X written while the port was not ready", port_, byte));
  }
  busyUntil_ = (now > busyUntil_ ? now : busyUntil_) + byteNs_;
  bytes_.push_back(static_cast<char>(byte));
  recorder_.emit(EventKind::kConsole, byte, {}, 0, port_);
}

}  // namespace sim
