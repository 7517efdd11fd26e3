// flashupd started in the background, for what a test does while it runs: a
// signal, a look at what it has written so far, a file size limit, a debugger.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace clitest {

struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;  // its standard output and error, as files
};

// Output goes to files in logs, a directory apart from the one under test; or
// to the files named. The stop signals start as a terminal gives them.
Child start(const std::vector<std::string>& args, const ScratchDir& logs,
            rlim_t file_size_limit = RLIM_INFINITY);
Child start(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            rlim_t file_size_limit = RLIM_INFINITY);
// Waits for the end (killing it after the timeout, as a failure); a death by a
// signal gives the status 128 + the signal, as a shell would.
Outcome finish(const Child& c, int timeout_seconds = 120);
// Whether it ended by a signal's default action rather than by exiting.
bool killed_by_signal(const Child& c, int timeout_seconds = 120);
// Polls until seen() holds or the time is up; false if it never held.
bool wait_until(const std::function<bool()>& seen, std::chrono::milliseconds timeout);
// Whether the child still runs (it has not ended, nor been waited for).
bool still_runs(const Child& c);

// A file's whole contents in one read ("" when it is not there).
Bytes whole(const std::string& path);
std::string text_of(const std::string& path);

// A run that owns its process: killed when the test leaves it behind.
class BackgroundRun {
 public:
  // Standard output and error go to the files `out` and `err`.
  BackgroundRun(const std::vector<std::string>& args, const std::string& out, const std::string& err);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // HOST:PORT from the run's "(target remote HOST:PORT)" on standard error; empty
  // if it named none within a minute (a loaded machine may take a while to set the run up).
  std::string debugger_address();
  // Its port; 0 if none came.
  int port();
  void signal(int number);
  // The exit status (128 + N for a death by signal N); a run still going after
  // `seconds` is killed and gives -1.
  int wait(int seconds = 120);

 private:
  Child child_;
  int status_ = -2;
};

}  // namespace clitest
