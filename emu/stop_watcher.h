// Watches a run's stop flag from a thread of its own. The board looks at the flag
// only as simulated time passes, and without a CPU clock code that never touches
// the bus takes none: such a loop would run on, signal or not. The watcher asks
// the CPU to stop, from its own thread, soon after the flag is set.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace emu {

class StopWatcher {
 public:
  // Calls stop (from the watcher's thread) while the flag is set, until the
  // watcher goes; a null flag is never set.
  StopWatcher(const std::atomic<bool>* flag, std::function<void()> stop) {
    if (!flag) return;
    // Signals stay with the program's own threads, which hold them back where
    // they must.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this, flag, stop = std::move(stop)] {
      std::unique_lock<std::mutex> held(lock_);
      while (!wake_.wait_for(held, kPoll, [this] { return done_; }))
        if (flag->load(std::memory_order_relaxed)) stop();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~StopWatcher() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> held(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

 private:
  // A signal's answer within a blink; asked again each time, since a CPU may
  // have been between two of its runs when asked.
  static constexpr std::chrono::milliseconds kPoll{10};

  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace emu
