// Numbers as this program prints them: 0x and lower-case hexadecimal digits (hex
// is the board's, sim/text_format.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/text_format.h"

namespace flashupd {

using sim::hex;

inline std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace flashupd
