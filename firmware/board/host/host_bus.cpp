/*
 * Holds the bus and RAM block per thread, so install serves only the thread that calls it.
 */
#include "board/host/host_bus.h"

namespace board::host {

namespace detail {
constinit thread_local HostBus* installedBus = nullptr;
constinit thread_local HostRam installedRam;
}  // namespace detail

void install(HostBus* bus, HostRam ram) {
  detail::installedBus = bus;
  detail::installedRam = ram;
}

}  // namespace board::host
