#include "cli/stop_signals.h"

#include <pthread.h>

#include "base/cli_error.h"
#include "cli/output_set.h"

namespace flashupd {

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal_number{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal) {
  int none = 0;
  // Succeeds only while the number is still 0, so a SIGTERM after a SIGINT leaves SIGINT as the
  // cause. Stored before the flag, so whoever sees the flag set also finds the number.
  stop_signal_number.compare_exchange_strong(none, signal);
  stop_requested.store(true);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_stop_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // The first signal asks; the handler then goes, so that the next one kills.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int s : kStopSignals) {
    struct sigaction old = {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

void release_stop_signals() {
  for (int s : kStopSignals) {
    struct sigaction old = {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == on_stop_signal) std::signal(s, SIG_DFL);
  }
  if (int signal = stop_signal()) std::raise(signal);
}

const std::atomic<bool>* stop_flag() { return &stop_requested; }

int stop_signal() { return stop_signal_number.load(); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(signal);
}

HeldStopSignals::HeldStopSignals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// Puts back the mask it found instead of unblocking, so a nested holder does not release the outer
// one's signals.
HeldStopSignals::~HeldStopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void commit_unless_stopped(OutputSet& outputs) {
  HeldStopSignals held;
  // Read only after the signals are held. SIGTERM is 15, so its status is 143.
  if (int signal = stop_signal()) {
    outputs.discard();
    throw CliError("interrupted by " + signal_name(signal) + "; no file was changed", 128 + signal);
  }
  outputs.commit();
}

}  // namespace flashupd
