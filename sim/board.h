// The simulated board: RAM, the device models at their bus addresses, the clock,
// the event stream and the referee of the run's end. An engine decides only how the
// updater's bus accesses reach it: the host engine calls read/write from the board
// access layer, the ARM engine maps the RAM block into the emulator and forwards the
// accesses to the device regions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/down_timer.h"
#include "sim/gpio.h"
#include "sim/handover_word.h"
#include "sim/hd44780.h"
#include "sim/lights.h"
#include "sim/nor_flash.h"
#include "sim/panel.h"
#include "sim/ram_block.h"
#include "sim/recorder.h"
#include "sim/reset_control.h"
#include "sim/run.h"
#include "sim/run_referee.h"
#include "sim/serial_port.h"
#include "sim/sim_clock.h"

namespace sim {

// A 4 KiB-aligned bus region that a device answers (the flash window is 4 MiB).
struct DeviceRegion {
  uint32_t base;
  uint32_t size;
  const char* name;
};

class Board {
 public:
  static constexpr uint32_t kRamSize = 64u << 20;
  static constexpr uint32_t kFlashBase = 0x50000000;
  static constexpr uint32_t kFlashSize = 0x00400000;
  static constexpr uint32_t kTimerCount = 0xA0900084;

  // The board's RAM is its own, or one kept by the caller for many runs (cleared
  // here; it must hold kRamSize bytes and outlive the board).
  explicit Board(const RunOptions& options, RamBlock* ram = nullptr);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The loader's part: the image (the options' image unless another is given) at
  // the load address with zeros around it, and its loadable segments at their link
  // addresses. Returns the image's address, the argument of updater_main. Throws
  // std::invalid_argument when the image does not fit in RAM.
  uint32_t load() { return load(imageBytes_); }
  uint32_t load(const std::vector<uint8_t>& image);
  // Entry point recorded in the image header (0 when the image is no ELF file).
  uint32_t entry_point() const { return entry_; }

  // Device dispatch; RAM addresses are answered from the RAM block too. Widths are
  // 8, 16 or 32. After the run has ended, reads return 0 and writes are ignored.
  // The flash's polls, reads and command cycles take short paths; with
  // RunOptions::shortPaths off every access takes read_any() and write_any() and
  // the flash's general paths, with the same result. The timer count has one path.
  uint32_t read(unsigned width, uint32_t address) {
    if (width == 16) return read16(address);
    if (address == kTimerCount) return read_timer(width);
    return read_any(width, address);
  }
  uint16_t read16(uint32_t address) {
    // The updater's flash polls and reads: a path without a call, so without a
    // stack frame either.
    if (shortPathsOpen_ && is_flash(address)) [[likely]] {
      uint16_t value;
      if (flash_.read16_fast(address - kFlashBase, &value)) [[likely]] {
        charge(counts_.flash, flashCost_);
        if (clock_.nowNs >= deadline_) [[unlikely]]
          return read16_at_deadline(value);
        return value;
      }
    }
    return read16_any(address);
  }
  void write(unsigned width, uint32_t address, uint32_t value) {
    // The updater's command cycles and program words, likewise: what write_any()
    // does with them, without its calls. The write that cuts the power is not one.
    if (width == 16 && shortWritesOpen_ && is_flash(address) &&
        flash_.write16_fast(address - kFlashBase, value)) [[likely]] {
      charge(counts_.flash, flashCost_);
      if (clock_.nowNs >= deadline_) [[unlikely]]
        deadline_passed();
      return;
    }
    write_any(width, address, value);
  }

  // Every access, by the same rules as read() and write().
  [[gnu::noinline]] uint32_t read_any(unsigned width, uint32_t address) {
    if (referee_.ended()) return 0;
    uint32_t value;
    if (is_flash(address)) {
      // The flash window is the busiest device by far: its path stays short. A
      // 32-bit read is two bus cycles.
      value = shortPaths_ ? flash_.read(width, address - kFlashBase)
                          : flash_.read_general(width, address - kFlashBase);
      charge(counts_.flash, width == 32 ? 2 * flashCost_ : flashCost_);
    } else if (address == kTimerCount) {
      return read_timer(width);
    } else {
      value = read_slow(width, address);
    }
    if (clock_.nowNs >= deadline_) deadline_passed();
    return value;
  }
  [[gnu::noinline]] void write_any(unsigned width, uint32_t address, uint32_t value) {
    if (referee_.ended()) return;
    if (is_flash(address)) {
      write_flash(width, address, value);
    } else {
      write_slow(width, address, value);
    }
    if (clock_.nowNs >= deadline_) deadline_passed();
  }

  // A byte as a debugger sees it: RAM and the device registers whose reading
  // changes nothing. False, with the reason, where a read would change the board
  // (the panel, the flash outside read-array mode) or nothing answers.
  bool peek(uint32_t address, uint8_t* byte, std::string* why) const;

  // One entry of the board's bus map: a device register, or the flash window.
  struct BusEntry {
    uint32_t base;
    uint32_t size;       // bytes from base
    unsigned width;      // bits; 0: any width (the flash window)
    const char* device;  // the device, as the regions name it
    const char* what;    // the register, as a width violation names it
    uint32_t AccessCosts::*cost;
    uint64_t AccessCounts::*counter;
    // Null read: a read is a bus error, but for the flash window and the timer count,
    // whose reads take paths of their own. Null write: the register is read-only, and
    // a write is a protocol violation (the flash window's writes, too, take their own).
    uint32_t (*read)(Board& board, unsigned width, uint32_t address);
    void (*write)(Board& board, unsigned width, uint32_t address, uint32_t value);
    // A debugger's read of the byte at address, which changes nothing; false with the
    // reason where it cannot be had. Asked for the bytes of the entry, and for the
    // rest of its 4 KiB page when it is the page's first entry. Null: no register
    // answers such a read.
    bool (*peek)(const Board& board, const BusEntry& entry, uint32_t address, uint8_t* byte,
                 std::string* why);
  };
  static const std::vector<BusEntry>& bus_map();
  static bool is_device(uint32_t address);
  static const std::vector<DeviceRegion>& device_regions();

  // End of the run, as the referee takes it: the first call records the outcome;
  // every call then calls the stop handler (the host engine's throws, the ARM
  // engine's stops the emulator).
  void end_run(Outcome outcome, std::string details = {}) { referee_.end(outcome, std::move(details)); }
  void set_stop_handler(std::function<void()> handler) { referee_.set_stop_handler(std::move(handler)); }
  bool ended() const { return referee_.ended(); }
  Outcome outcome() const { return referee_.outcome(); }
  const std::string& details() const { return referee_.details(); }
  // Ends the run if the budget or the power-cut time has passed; for time that an
  // engine adds on its own (executed instructions), outside any bus access.
  void check_deadline() {
    if (!referee_.ended() && clock_.nowNs >= deadline_) deadline_passed();
  }
  // updater_main came back with this value.
  void returned(int value) { referee_.returned(value); }

  // Collects the result; the board is spent afterwards.
  RunResult finish();

  RamBlock& ram() { return ram_; }
  SimClock& clock() { return clock_; }
  Recorder& recorder() { return recorder_; }
  NorFlash& flash() { return flash_; }
  Hd44780& display() { return display_; }
  Lights& lights() { return lights_; }
  Panel& panel() { return panel_; }
  SerialPort& console() { return console_; }
  SerialPort& mirror() { return mirror_; }
  HandoverWord& handover() { return handover_; }
  Gpio& gpio() { return gpio_; }
  ResetControl& reset_control() { return resetControl_; }
  const AccessCounts& accesses() const { return counts_; }

 private:
  static constexpr bool is_flash(uint32_t address) { return (address >> 22) == kFlashBase >> 22; }
  // An access answered: its count, and its device's time on the clock. Every path
  // charges here. The flash and the timer count answer as the access begins and
  // are charged after; a register of the bus map answers once its time has passed.
  void charge(uint64_t& counter, uint64_t ns) {
    ++counter;
    clock_.advance(ns);
  }
  // A read of the timer count, of any width (all but 32 bits a violation).
  uint32_t read_timer(unsigned width);
  void write_flash(unsigned width, uint32_t address, uint32_t value);
  [[gnu::noinline]] uint16_t read16_at_deadline(uint16_t value) {
    deadline_passed();
    return value;
  }
  [[gnu::noinline]] uint16_t read16_any(uint32_t address) {
    return static_cast<uint16_t>(read_any(16, address));
  }
  uint32_t read_slow(unsigned width, uint32_t address);
  void write_slow(unsigned width, uint32_t address, uint32_t value);
  void flash_power_lost();
  static const BusEntry* bus_entry(uint32_t address);
  uint32_t read_other(unsigned width, uint32_t address);
  void write_other(unsigned width, uint32_t address, uint32_t value);
  uint32_t read_ram(unsigned width, uint32_t address);
  void write_ram(unsigned width, uint32_t address, uint32_t value);
  void check_width(const char* what, unsigned width, unsigned expected, uint32_t address);
  void deadline_passed();
  uint64_t next_moment() const {
    return nextMoment_ < options_.moments.size() ? options_.moments[nextMoment_] : UINT64_MAX;
  }
  void on_flash_event(const FlashEvent& event);
  void flash_failed(const FlashEvent& event, FlashFailure failure);

  RunOptions options_;
  std::vector<uint8_t> imageBytes_;
  SimClock clock_;
  Recorder recorder_;
  std::unique_ptr<RamBlock> ownRam_;
  RamBlock& ram_;
  NorFlash flash_;
  bool flashErasing_ = false;  // the flash's busy line is low for an erase, not a program
  Hd44780 display_;
  Lights lights_;
  Panel panel_;
  SerialPort console_;
  SerialPort mirror_;
  DownTimer timer_;
  HandoverWord handover_;
  Gpio gpio_;
  ResetControl resetControl_;
  uint32_t entry_ = 0;

  uint32_t flashCost_;
  uint32_t timerCost_;
  AccessCounts counts_;
  uint64_t limitNs_;   // the earlier of the budget and the power cut time
  uint64_t pollNs_;    // the limit, or earlier the next look at the stop flag
  uint64_t deadline_;  // pollNs_, or earlier the next of the options' moments
  size_t nextMoment_ = 0;
  bool shortPaths_;  // RunOptions::shortPaths
  // shortPaths_ until the run ends; for writes, also without a watch on them (word
  // tracing or a write observer, which write_any() serves). One test each on the
  // busiest paths.
  bool shortPathsOpen_;
  bool shortWritesOpen_;
  RunReferee referee_;

  std::vector<FaultEffect> faultEffects_;  // one per options_.faults entry
};

}  // namespace sim
