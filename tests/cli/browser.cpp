/*
 * Runs chromium through run_program and sorts what comes back: standard output becomes the
 * document text, and the page's console messages are picked out of the log on standard error.
 */
#include "browser.h"

#include <unistd.h>

#include <sstream>

namespace clitest {

PageLoad load_page(const std::string& file, const std::string& profile,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--enable-logging=stderr",
                                   "--v=0"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("file://" + file);
  Outcome o = run_program(argv);
  PageLoad p;
  p.status = o.status;
  p.dom = o.out;
  std::istringstream err(o.err);
  // The log marks what a page wrote to its console with :CONSOLE; chromium's own log lines are
  // dropped.
  for (std::string line; std::getline(err, line);)
    if (line.find(":CONSOLE") != std::string::npos) p.messages.push_back(line);
  return p;
}

}  // namespace clitest
