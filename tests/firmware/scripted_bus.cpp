/*
 * Plays the board's bus for the code under test. A read takes its next scripted value or else the
 * fallback, and reads and writes alike pass through record, which logs them, runs the hook and
 * enforces the limit. A run ends with a RunStopped exception that unwinds through the tested code
 * to run_until_stopped.
 */
#include "scripted_bus.h"

#include <iomanip>

#include "board/address_map.h"
#include "updater/firmware_state.h"

namespace test {

std::ostream& operator<<(std::ostream& out, const BusAccess& access) {
  return out << (access.kind == BusAccess::kRead ? "R" : "W") << access.width << "(0x" << std::hex
             << access.address << ", 0x" << access.value << std::dec << ")";
}

ScriptedBus::ScriptedBus(uint32_t base, uint32_t ramSize) : ram(ramSize, 0), ramBase(base) {
  fallback = [](unsigned, uint32_t address) -> uint32_t {
    if (address == board::kConsoleStatus || address == board::kMirrorStatus) return board::kSerialReady;
    return 0;
  };
  firmware_reset_state();
  board::host::install(this, {ram.data(), ramBase, ramSize});
}

// The installed pointers lead to this object and its RAM, so they are withdrawn before either goes
// away.
ScriptedBus::~ScriptedBus() { board::host::install(nullptr, {}); }

void ScriptedBus::script(uint32_t address, std::vector<uint32_t> values) {
  auto& queue = scripted_[address];
  queue.insert(queue.end(), values.begin(), values.end());
}

bool ScriptedBus::all_scripted_reads_used() const {
  // Used-up queues stay in the map, so each one has to be looked at.
  for (const auto& [address, queue] : scripted_)
    if (!queue.empty()) return false;
  return true;
}

std::vector<BusAccess> ScriptedBus::accesses_at(uint32_t first, uint32_t last) const {
  std::vector<BusAccess> out;
  for (const auto& a : log)
    if (a.address >= first && a.address <= last) out.push_back(a);
  return out;
}

std::string ScriptedBus::serial_bytes(uint32_t dataAddress) const {
  std::string out;
  for (const auto& a : log)
    if (a.kind == BusAccess::kWrite && a.address == dataAddress) out.push_back(static_cast<char>(a.value));
  return out;
}

uint32_t ScriptedBus::answer(unsigned width, uint32_t address) {
  auto it = scripted_.find(address);
  if (it != scripted_.end() && !it->second.empty()) {
    uint32_t value = it->second.front();
    it->second.pop_front();
    return value;
  }
  return fallback(width, address);
}

void ScriptedBus::record(const BusAccess& access) {
  // Logging comes first, so a hook finds the access in log.back() and the access that ends a run
  // is still logged. The limit compares the log's length, so clearing the log restarts the count.
  log.push_back(access);
  if (onAccess) onAccess(access);
  if (log.size() >= accessLimit) throw RunStopped{"limit"};
}

uint8_t ScriptedBus::read8(uint32_t address) {
  // Narrowed before it is recorded, so the log holds what the caller gets: a scripted 0x1234
  // becomes 0x34.
  auto v = static_cast<uint8_t>(answer(8, address));
  record({BusAccess::kRead, 8, address, v});
  return v;
}
uint16_t ScriptedBus::read16(uint32_t address) {
  auto v = static_cast<uint16_t>(answer(16, address));
  record({BusAccess::kRead, 16, address, v});
  return v;
}
uint32_t ScriptedBus::read32(uint32_t address) {
  uint32_t v = answer(32, address);
  record({BusAccess::kRead, 32, address, v});
  return v;
}
void ScriptedBus::write8(uint32_t address, uint8_t value) { record({BusAccess::kWrite, 8, address, value}); }
void ScriptedBus::write16(uint32_t address, uint16_t value) {
  record({BusAccess::kWrite, 16, address, value});
}
void ScriptedBus::write32(uint32_t address, uint32_t value) {
  record({BusAccess::kWrite, 32, address, value});
}

// Neither of these two may return, so both end the run by throwing, and neither adds to the log.
void ScriptedBus::wait_forever() { throw RunStopped{"wait-forever"}; }
void ScriptedBus::ram_fault(uint32_t, uint32_t) { throw RunStopped{"ram-fault"}; }

std::string run_until_stopped(const std::function<void()>& body) {
  try {
    // Exceptions other than RunStopped are not caught here and go on to the caller.
    body();
  } catch (const RunStopped& stop) {
    return stop.why;
  }
  return "returned";
}

}  // namespace test
