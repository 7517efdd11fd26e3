// The program's documents made from its command-line definition, so they cannot
// drift from it: the bash completion script and the manual page.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace flashupd {

std::string bash_completion(const CLI::App& app);
std::string man_page(const CLI::App& app, const std::string& version);

}  // namespace flashupd
