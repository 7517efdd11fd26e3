// The host side's numbers in hexadecimal (sim/text_format.h), in this program's
// namespace.
#pragma once

#include "sim/text_format.h"

namespace flashupd {

using sim::hex;
using sim::hex32;
using sim::hex_width;
using sim::HexCase;

}  // namespace flashupd
