// Debian's chromium, headless, on a page of our own: a new profile in a scratch
// directory, nothing fetched, the sandbox off only where it cannot run (as root).
#pragma once

#include <string>
#include <vector>

#include "cli_harness.h"

namespace clitest {

struct PageLoad {
  int status = -1;
  std::string dom;                    // with --dump-dom: the document after its scripts ran
  std::vector<std::string> messages;  // what the page wrote to its console, errors included
};

// Loads the file in headless chromium with the extra arguments (--dump-dom,
// --screenshot=FILE, ...); profile is a fresh directory for its user data.
PageLoad load_page(const std::string& file, const std::string& profile,
                   const std::vector<std::string>& extra);

}  // namespace clitest
