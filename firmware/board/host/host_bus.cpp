#include "board/host/host_bus.h"

namespace board::host {

namespace {
HostBus* installedBus = nullptr;
HostRam installedRam;
}  // namespace

void install(HostBus* bus, HostRam ram) {
  installedBus = bus;
  installedRam = ram;
}

HostBus& bus() { return *installedBus; }

const HostRam& ram() { return installedRam; }

}  // namespace board::host
