// Serial console output, with the mirror port that repeats it once switched on.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "board/module_state.h"

// Non-zero: every console character also goes to the mirror port. 0 at load.
extern MODULE_STATE uint32_t consoleMirror;
// GPIO pin driven low when mirroring starts. 47 at load.
extern MODULE_STATE uint32_t mirrorPin;

void console_putc(uint32_t character);
int console_puts(const char* text);
int console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int console_vprintf(const char* format, va_list arguments);
void console_mirror_on();

void console_reset_state();
