#include "runtime/fatal.h"

#include <stdarg.h>

#include "board/address_map.h"
#include "board/bus_access.h"
#include "panel/display.h"
#include "panel/fatal_alert.h"
#include "runtime/console.h"
#include "runtime/format_text.h"

void fatal_error(const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list arguments;
  va_start(arguments, format);
  format_text_list(buffer, sizeof buffer, format, arguments);
  va_end(arguments);

  // A short message leaves the rest of the display blank rather than showing
  // the NUL and whatever the formatting left behind it.
  char shown[kDisplayWidth];
  int32_t i = 0;
  for (; i < kDisplayWidth && buffer[i] != '\0'; ++i) shown[i] = buffer[i];
  for (; i < kDisplayWidth; ++i) shown[i] = ' ';
  lcd_show(DisplayText::first_of(shown));

  // From here on both serial ports carry the message.
  console_mirror_on();
  console_puts(buffer);
  fatal_blink();
}

void cpu_reset() {
  // The upper half of the register belongs to other functions and is carried over.
  uint32_t kept = board::read32(board::kResetControl) & 0xFFFF0000u;
  board::write32(board::kResetControl, kept | 0x0093);
  board::write32(board::kResetControl, kept | 0x8093);
  board::wait_forever();
}
