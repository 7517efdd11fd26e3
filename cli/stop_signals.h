// SIGINT, SIGTERM and SIGHUP ask the command to stop at its next safe point
// rather than kill it: a run ends as "interrupted" with its flash file as it was
// (its diagnostic outputs tell the run up to the stop), other commands put no
// output in place, and the program exits with 128 + the signal. A second such
// signal kills at once, which leaves no file behind.
#pragma once

#include <atomic>
#include <csignal>
#include <string>

namespace flashupd {

// Installs the handlers (once; later calls do nothing). Also makes a file size
// limit fail the write, reported like a full disk, instead of killing the program.
void install_stop_signals();
// For a command that writes no file: the stop signals take their default action
// again, and one that came already ends the program as it would have.
void release_stop_signals();
// Raised by the first stop signal; a run polls it.
const std::atomic<bool>* stop_flag();
// The signal that asked for the stop, or 0.
int stop_signal();
std::string signal_name(int signal);  // "SIGTERM"

class OutputSet;
// Puts the outputs in place unless a stop signal came; then they are discarded
// and CliError carries the status 128 + the signal.
void commit_unless_stopped(OutputSet& outputs);

// Holds the stop signals back while outputs are put in place, so that a stop
// comes before the first rename or after the last.
class HeldStopSignals {
 public:
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace flashupd
