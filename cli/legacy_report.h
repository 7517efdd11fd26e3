// A legacy header as inspect reports it, in JSON and as one line of text.
#pragma once

#include <string>

#include "cli/json_out.h"
#include "cli/legacy_header.h"

namespace flashupd {

Json legacy_json(const LegacyCheck& check);
std::string legacy_line(const Json& legacy);

}  // namespace flashupd
