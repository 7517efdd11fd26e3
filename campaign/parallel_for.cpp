/*
 * Worker threads take indices from one shared atomic counter until it reaches count, while the
 * calling thread waits and ticks. The first exception and the number of running workers are kept
 * under one mutex.
 */
#include "campaign/parallel_for.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace flashupd {

unsigned default_jobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

void parallel_for(size_t count, unsigned jobs, const std::function<void(size_t)>& body,
                  const std::function<void()>& tick) {
  if (jobs == 0) jobs = default_jobs();
  // With count 0 one worker still starts, finds index 0 out of range and ends at once.
  if (jobs > count) jobs = static_cast<unsigned>(count ? count : 1);

  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  unsigned running = jobs;
  std::exception_ptr failure;

  auto worker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= count) break;
      try {
        body(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        next.store(count);  // the rest is not started
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) done.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(jobs);
  for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(worker);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      done.wait_for(lock, std::chrono::milliseconds(200));
      if (tick && running > 0) {
        // The lock is let go so that workers can finish while tick runs.
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }
  // Workers use this call's locals by reference, so all are joined before a failure is rethrown.
  for (std::thread& t : threads) t.join();
  if (tick) tick();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace flashupd
