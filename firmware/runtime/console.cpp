/*
 * Every character, plain or formatted, passes through console_putc, which busy-waits until the
 * serial port is ready. Formatted text is first built whole in a stack buffer. Once
 * console_mirror_on has run, each byte also waits for and goes to the mirror port.
 */
#include "runtime/console.h"

#include "board/address_map.h"
#include "board/bus_access.h"
#include "runtime/format_text.h"

MODULE_STATE uint32_t consoleMirror = 0;
MODULE_STATE uint32_t mirrorPin = 47;

namespace {

// Polled output: the port takes a byte only while its ready bit is set.
void port_send(uint32_t status, uint32_t data, uint8_t byte) {
  while ((board::read32(status) & board::kSerialReady) == 0) {
  }
  board::write8(data, byte);
}

uint32_t gpio_output_register(uint32_t pin) {
  if (pin < 32) return board::kGpioOut0;
  if (pin < 64) return board::kGpioOut1;
  return board::kGpioOut2;
}

}  // namespace

void console_putc(uint32_t character) {
  uint8_t byte = static_cast<uint8_t>(character);
  // The nested call sends '\r' to the mirror too, and recurses no further.
  if (byte == '\n') console_putc('\r');
  port_send(board::kConsoleStatus, board::kConsoleData, byte);
  if (consoleMirror != 0) port_send(board::kMirrorStatus, board::kMirrorData, byte);
}

int console_puts(const char* text) {
  for (; *text != '\0'; ++text) console_putc(static_cast<uint8_t>(*text));
  return 0;
}

int console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console_vprintf(format, arguments);
  va_end(arguments);
  return 0;
}

int console_vprintf(const char* format, va_list arguments) {
  // Output past 255 characters is dropped.
  char buffer[kFormatBufferSize];
  format_text_list(buffer, sizeof buffer, format, arguments);
  return console_puts(buffer);
}

void console_mirror_on() {
  uint32_t reg = gpio_output_register(mirrorPin);
  uint32_t value = board::read32(reg);
  // Pin 47 is bit 15 of kGpioOut1 (47 - 32); the read-back value keeps the other pins' levels.
  board::write32(reg, value & ~(1u << (mirrorPin % 32)));
  consoleMirror = 1;
}

void console_reset_state() {
  consoleMirror = 0;
  mirrorPin = 47;
}
