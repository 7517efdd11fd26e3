// The block routines that the compiler emits calls to for copies and clears of
// whole objects. The board has no C library, so they live here. Each is a plain
// byte loop: the updater's blocks are small, and the loops must not be turned back
// into calls to themselves (see the compile options in CMakeLists.txt).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
  return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (d < s) {
    for (size_t i = 0; i < size; ++i) d[i] = s[i];
  } else {
    for (size_t i = size; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

void* memset(void* destination, int value, size_t size) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t size) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
