#include "sim/serial_port.h"

#include "sim/text_format.h"

namespace sim {

void SerialPort::transmit(uint8_t byte) {
  uint64_t now = clock_.nowNs;
  if (!ready()) {
    // Both registers are full: this byte overruns the one waiting. The model still
    // sends it after the others, so that the console keeps every byte given.
    recorder_.protocol_violation(text_format("serial port %u: byte %s written while the port was not ready",
                                             static_cast<unsigned>(line_), hex_width(byte, 2).c_str()));
  }
  lineFreeNs_ = (now > lineFreeNs_ ? now : lineFreeNs_) + byteNs_;
  bytes_.push_back(static_cast<char>(byte));
  recorder_.emit(SerialByte{line_, byte});
}

}  // namespace sim
