// A legacy header as inspect reports it, in JSON and as one line of text.
#pragma once

#include <string>
#include <vector>

#include "base/json_out.h"
#include "image_file/legacy_header.h"

namespace flashupd {

Json legacy_json(const LegacyCheck& check);
std::string legacy_line(const Json& legacy);
// What is wrong with the header, each a phrase for a problem line; empty when it
// holds. legacy is null when fewer than 64 bytes were there.
std::vector<std::string> legacy_problems(const Json& legacy);

}  // namespace flashupd
