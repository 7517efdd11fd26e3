// The printf-style formatter shared by the console and the fatal stop.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Formats into buffer, which holds size bytes, and ends it with a NUL. Output
// beyond size - 1 characters is dropped; the result counts the characters written.
int format_text(char* buffer, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int format_text_list(char* buffer, uint32_t size, const char* format, va_list arguments);

// Every formatted message of the updater fits this buffer, its NUL included.
inline constexpr uint32_t kFormatBufferSize = 256;
