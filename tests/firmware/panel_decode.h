// Reads panel transfers back out of a scripted board's bus log, and keeps the
// timer running so that code with delays can run under a scripted board.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_bus.h"

namespace test {

// One panel transfer as the board logic saw it. Units 0 and 1 play the same
// cycle, so both decode as unit 0.
struct PanelTransfer {
  uint32_t unit;
  uint32_t byte;
  friend bool operator==(const PanelTransfer&, const PanelTransfer&) = default;
};

std::ostream& operator<<(std::ostream& out, const PanelTransfer& transfer);

// Every completed transfer in the log, in order: a data register write followed
// by the unit cycle's control writes.
std::vector<PanelTransfer> panel_transfers(const std::vector<BusAccess>& log);

// The bytes that went to one unit, in order.
std::vector<uint32_t> unit_bytes(const std::vector<BusAccess>& log, uint32_t unit);

// The key row (0 or 1) that each transfer sampled, from its first cycle.
std::vector<int> key_rows_sampled(const std::vector<BusAccess>& log);

// The 16 positions of the display after the transfers, replaying the controller's
// address counter; positions never written read as spaces.
std::string display_contents(const std::vector<PanelTransfer>& transfers);

// Makes every read of the timer count register that has no scripted value count
// down by ticksPerRead, so delays end after a bounded number of reads.
void run_timer(ScriptedBus& bus, uint32_t ticksPerRead);

}  // namespace test
