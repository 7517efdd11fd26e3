/*
 * Scans NUL-ended texts byte by byte.
 */
#include "runtime/text.h"

uint32_t text_length(const char* text) {
  uint32_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool text_equal(const char* a, const char* b) {
  for (uint32_t i = 0;; ++i) {
    if (a[i] != b[i]) return false;
    // The bytes match here, so both texts end.
    if (a[i] == '\0') return true;
  }
}
