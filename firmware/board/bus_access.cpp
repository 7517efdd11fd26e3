#include "board/bus_access.h"

#if !defined(FLASHUPD_HOST)

namespace board {

// A branch to itself: the updater stays here until a reset or power-off.
[[noreturn]] __attribute__((noinline)) void wait_forever() {
  for (;;) {
    __asm__ volatile("" ::: "memory");
  }
}

}  // namespace board

#endif
