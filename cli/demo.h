// flashupd demo: sample payloads, an image, and two runs of the update on one
// flash, the second of which leaves the FPGA sector and the boot region alone.
#pragma once

#include <iosfwd>
#include <string>

namespace flashupd {

int demo_command(const std::string& out_dir, std::ostream& out);

}  // namespace flashupd
