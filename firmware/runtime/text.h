// Small text helpers for a program without a C library.
#pragma once

#include <stdint.h>

uint32_t text_length(const char* text);
// True when both texts are equal byte for byte up to and including the NUL.
bool text_equal(const char* a, const char* b);
