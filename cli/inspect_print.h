// inspect's reports as text for the terminal: an update image's and a flash dump's.
#pragma once

#include <iosfwd>

#include "base/json_out.h"

namespace flashupd {

void print_image_report(const Json& report, std::ostream& out);
void print_flash_report(const Json& report, std::ostream& out);

}  // namespace flashupd
