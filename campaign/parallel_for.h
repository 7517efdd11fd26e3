// Independent pieces of work spread over threads of one process. Results go to
// the place of their piece, so they do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace flashupd {

// Calls body(i) for i = 0 to count - 1 on up to jobs threads (0: one per core) and
// waits for all; while waiting, calls tick about five times a second, and once at
// the end. The first exception a piece throws is rethrown here, after the others.
void parallel_for(size_t count, unsigned jobs, const std::function<void(size_t)>& body,
                  const std::function<void()>& tick = {});

unsigned default_jobs();

}  // namespace flashupd
