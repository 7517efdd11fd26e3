// A scripted test board: records every bus access and answers reads from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board/host/host_bus.h"

namespace test {

struct BusAccess {
  enum Kind : uint8_t { kRead, kWrite };
  Kind kind;
  unsigned width;  // 8, 16 or 32
  uint32_t address;
  uint32_t value;
  friend bool operator==(const BusAccess&, const BusAccess&) = default;
};

inline BusAccess R16(uint32_t a, uint32_t v) { return {BusAccess::kRead, 16, a, v}; }
inline BusAccess W16(uint32_t a, uint32_t v) { return {BusAccess::kWrite, 16, a, v}; }
inline BusAccess R32(uint32_t a, uint32_t v) { return {BusAccess::kRead, 32, a, v}; }
inline BusAccess W32(uint32_t a, uint32_t v) { return {BusAccess::kWrite, 32, a, v}; }
inline BusAccess R8(uint32_t a, uint32_t v) { return {BusAccess::kRead, 8, a, v}; }
inline BusAccess W8(uint32_t a, uint32_t v) { return {BusAccess::kWrite, 8, a, v}; }

std::ostream& operator<<(std::ostream& out, const BusAccess& access);

// Thrown by the bus to end a run; whoever started the run catches it.
struct RunStopped {
  std::string why;  // "wait-forever", "ram-fault", "limit", or what a hook said
};

class ScriptedBus : public board::host::HostBus {
 public:
  // Board RAM of ramSize bytes from ramBase, zero-filled, installed with the bus.
  explicit ScriptedBus(uint32_t ramBase = 0, uint32_t ramSize = 16u << 20);
  ~ScriptedBus() override;

  // The next reads at address answer these values, in order.
  void script(uint32_t address, std::vector<uint32_t> values);
  // Reads with no scripted value left: the fallback, by default 0 except the
  // serial status registers, which always read ready.
  std::function<uint32_t(unsigned width, uint32_t address)> fallback;
  // Called after every access; may throw RunStopped to end the run.
  std::function<void(const BusAccess&)> onAccess;
  // The run ends with RunStopped{"limit"} when this many accesses have been made.
  uint64_t accessLimit = UINT64_MAX;

  bool all_scripted_reads_used() const;
  std::vector<BusAccess> accesses_at(uint32_t first, uint32_t last) const;  // inclusive range
  std::string serial_bytes(uint32_t dataAddress) const;  // the 8-bit writes to a data register

  std::vector<BusAccess> log;
  std::vector<uint8_t> ram;
  uint32_t ramBase;

  uint8_t read8(uint32_t address) override;
  uint16_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  [[noreturn]] void wait_forever() override;
  [[noreturn]] void ram_fault(uint32_t address, uint32_t size) override;

 private:
  uint32_t answer(unsigned width, uint32_t address);
  void record(const BusAccess& access);
  std::map<uint32_t, std::deque<uint32_t>> scripted_;
};

// Runs body and returns why the bus stopped it, or "returned" if it returned.
std::string run_until_stopped(const std::function<void()>& body);

}  // namespace test
