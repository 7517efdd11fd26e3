// The simulated flash's cost per programmed word: a full update programs about 1.3
// million words, so the command cycles and the poll must stay cheap.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "board/address_map.h"
#include "board/host/host_bus.h"
#include "flash/flash_geometry.h"
#include "flash/flash_program.h"
#include "sim/nor_flash.h"
#include "updater/firmware_state.h"

namespace {

// Flash-window accesses only, each with a bus time, as the board adds it.
class WindowBus : public board::host::HostBus {
 public:
  WindowBus(sim::NorFlash& flash, sim::SimClock& clock) : flash_(flash), clock_(clock) {}
  uint8_t read8(uint32_t a) override { return uint8_t(read(8, a)); }
  uint16_t read16(uint32_t a) override { return uint16_t(read(16, a)); }
  uint32_t read32(uint32_t a) override { return read(32, a); }
  void write8(uint32_t a, uint8_t v) override { write(8, a, v); }
  void write16(uint32_t a, uint16_t v) override { write(16, a, v); }
  void write32(uint32_t a, uint32_t v) override { write(32, a, v); }
  [[noreturn]] void wait_forever() override { throw std::logic_error("wait forever"); }
  [[noreturn]] void ram_fault(uint32_t, uint32_t) override { throw std::logic_error("ram fault"); }

 private:
  uint32_t read(unsigned width, uint32_t a) {
    clock_.advance(120);
    return flash_.read(width, a - board::kFlashBase);
  }
  void write(unsigned width, uint32_t a, uint32_t v) {
    clock_.advance(120);
    flash_.write(width, a - board::kFlashBase, v);
  }
  sim::NorFlash& flash_;
  sim::SimClock& clock_;
};

// Words programmed and polled by the firmware's own driver, sector after sector.
void BM_ProgramWordThroughDriver(benchmark::State& state) {
  sim::SimClock clock;
  sim::NorFlash flash({}, clock);
  flash.onEvent = [](const sim::FlashEvent&) {};  // as the board has one
  WindowBus bus(flash, clock);
  firmware_reset_state();
  board::host::install(&bus, {});
  flash_identify();
  flash_set_command_addresses();
  uint32_t offset = 0x20000;
  for (auto _ : state) {
    if (flash_program_word(board::kFlashBase | offset, uint16_t(offset)) != 0) state.SkipWithError("failed");
    offset += 2;
    if (offset == sim::NorFlash::kSize) {
      state.PauseTiming();
      for (int s = 9; s < sim::NorFlash::kSectorCount; ++s) flash_erase_sector(s);
      offset = 0x20000;
      state.ResumeTiming();
    }
  }
  board::host::install(nullptr, {});
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProgramWordThroughDriver);

// The model alone: the four command cycles and the three poll reads of one word.
void BM_ProgramWordModelOnly(benchmark::State& state) {
  sim::SimClock clock;
  sim::NorFlash flash({}, clock);
  flash.onEvent = [](const sim::FlashEvent&) {};
  uint32_t offset = 0x20000;
  for (auto _ : state) {
    flash.write(16, 0xAAAA, 0xAA);
    flash.write(16, 0x5554, 0x55);
    flash.write(16, 0xAAAA, 0xA0);
    flash.write(16, offset, uint16_t(offset));
    clock.advance(120);
    benchmark::DoNotOptimize(flash.read(16, offset));
    clock.advance(120);
    benchmark::DoNotOptimize(flash.read(16, offset));
    benchmark::DoNotOptimize(flash.read(16, offset));
    offset += 2;
    if (offset == sim::NorFlash::kSize) {
      state.PauseTiming();
      flash.load(std::vector<uint8_t>(sim::NorFlash::kSize, 0xFF));
      offset = 0x20000;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProgramWordModelOnly);

// The blank check of a 64 KiB sector: 32768 array reads.
void BM_BlankCheckRead(benchmark::State& state) {
  sim::SimClock clock;
  sim::NorFlash flash({}, clock);
  uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(flash.read(16, offset));
    offset = (offset + 2) & (sim::NorFlash::kSize - 1);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BlankCheckRead);

}  // namespace

BENCHMARK_MAIN();
