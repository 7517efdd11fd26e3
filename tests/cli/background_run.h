// flashupd started in the background, as a user's shell would start it, with its
// outputs in files: for runs that wait for a debugger or are sent a signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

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
  std::string err_;
  pid_t pid_ = -1;
  int status_ = -2;
};

}  // namespace clitest
