/*
 * Runs the updater natively against a simulated board, whose bus and RAM are installed for the
 * length of one run. A RunEnd exception unwinds the firmware back to run_on_board, which absorbs
 * it, while other exceptions pass through.
 */
#include "sim/host_engine.h"

#include "sim/text_format.h"
#include "updater/firmware_state.h"
#include "updater/updater_main.h"

namespace sim {

void HostBoardBus::wait_forever() {
  board_.end_run(Outcome::kWaitForever);
  throw RunEnd{};
}

void HostBoardBus::ram_fault(uint32_t address, uint32_t size) {
  board_.end_run(Outcome::kBusError,
                 text_format("RAM object of %u bytes at %s", size, hex32(address).c_str()));
  throw RunEnd{};
}

void run_on_board(Board& board, const std::function<void()>& body) {
  // Declared ahead of the guard below, so it is destroyed after the guard has uninstalled it.
  HostBoardBus bus(board);
  // Whatever ends the run, the firmware must not keep a bus that is gone.
  struct Installed {
    Board& board;
    ~Installed() {
      board.set_stop_handler(nullptr);
      board::host::install(nullptr, {});
    }
  } installed{board};
  board.set_stop_handler([] { throw RunEnd{}; });
  firmware_reset_state();
  board::host::install(&bus, {board.ram().data(), 0, static_cast<uint32_t>(board.ram().size())});
  try {
    body();
  } catch (const RunEnd&) {
  }
}

RunResult run_host(const RunOptions& options) {
  Board board(options);
  uint32_t image = board.load();
  // A run cut short by RunEnd skips returned().
  run_on_board(board, [&] { board.returned(updater_main(image, 0)); });
  return board.finish();
}

}  // namespace sim
