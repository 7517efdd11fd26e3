// The host engine: the updater compiled for the host reaches the simulated board
// through the host backend of the board access layer.
#pragma once

#include <cstdint>
#include <functional>

#include "board/host/host_bus.h"
#include "sim/board.h"

namespace sim {

// Thrown by the host engine's stop handler to unwind the updater when the run ends.
struct RunEnd {};

class HostBoardBus : public board::host::HostBus {
 public:
  explicit HostBoardBus(Board& board) : board_(board) {}

  uint8_t read8(uint32_t address) override { return static_cast<uint8_t>(board_.read(8, address)); }
  uint16_t read16(uint32_t address) override { return board_.read16(address); }
  uint32_t read32(uint32_t address) override { return board_.read(32, address); }
  void write8(uint32_t address, uint8_t value) override { board_.write(8, address, value); }
  void write16(uint32_t address, uint16_t value) override { board_.write(16, address, value); }
  void write32(uint32_t address, uint32_t value) override { board_.write(32, address, value); }
  [[noreturn]] void wait_forever() override;
  [[noreturn]] void ram_fault(uint32_t address, uint32_t size) override;

 private:
  Board& board_;
};

// Installs the board (stop handler, bus and RAM) for firmware code run on the host,
// runs body and returns when body returns or the board ends the run. Puts the
// firmware state back to its load values first.
void run_on_board(Board& board, const std::function<void()>& body);

// Runs the updater natively on the host against the simulated board.
RunResult run_host(const RunOptions& options);

}  // namespace sim
