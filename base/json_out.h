// JSON text for this program's outputs. Strings are byte strings: printable
// ASCII stays as it is, every other byte is written as \u00XX, so console bytes
// and display positions come out exactly and the text stays plain ASCII.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace flashupd {

using Json = nlohmann::ordered_json;

std::string json_text(const Json& value, bool pretty);
// A byte string as printable text for the terminal: C escapes for the rest.
std::string escaped_text(const std::string& bytes);

}  // namespace flashupd
