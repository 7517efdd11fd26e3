// The two ways of never coming back: the fatal stop and the CPU reset.
#pragma once

[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void cpu_reset();
