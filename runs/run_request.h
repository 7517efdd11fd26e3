// A run asked for, typed: the board as numbers, the faults and the flash timing
// read, the inputs as bytes or as files, the engine, CPU and clock as values.
// prepare_run (runs/prepare_run.h) checks it and makes it ready to go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/arm_cpu.h"
#include "sim/engine.h"
#include "sim/nor_flash.h"

namespace flashupd {

using Bytes = std::vector<uint8_t>;

// How a run's files are looked at and read. The program decides what it refuses
// (only regular files, say) and says so by its own exceptions, which pass through.
class FileReader {
 public:
  virtual bool exists(const std::string& path) const = 0;
  virtual uint64_t size(const std::string& path) const = 0;
  // The whole file, refused above max_size bytes; limit says what that limit is.
  virtual Bytes read(const std::string& path, uint64_t max_size, const std::string& limit) const = 0;

 protected:
  ~FileReader() = default;
};

// An input of the run: its bytes, or the file they are read from. The path names
// it in refusals either way.
struct RunInput {
  std::string path;
  std::optional<Bytes> bytes;  // given: the file is not read
};

struct RunRequest {
  RunInput image;
  std::optional<RunInput> flash;  // none, or a file that does not exist: an erased flash
  std::optional<RunInput> updater;
  const FileReader* files = nullptr;  // reads the inputs given as files

  std::optional<sim::Engine> engine;  // none: chosen from the image and the updater
  std::optional<emu::CpuKind> cpu;    // the arm engine's CPU; none: its default
  std::optional<uint64_t> cpu_mhz;    // the arm engine's CPU clock; none: instructions take no time

  // The board.
  uint32_t handover = 1;
  uint16_t device_word = 0x005F;
  uint16_t maker_word = 0x0001;
  uint32_t load_address = 0x01000000;
  uint64_t max_sim_seconds = 300;
  unsigned status_passes = 8;
  uint64_t seed = 1;
  std::vector<sim::FlashFault> faults;
  std::optional<sim::FlashTiming> flash_timing;  // none: the board's usual part
  std::optional<uint64_t> power_cut_after_writes;
  std::optional<uint64_t> power_cut_at_ns;

  // What the run tells as it goes.
  bool trace_words = false;                                // every programmed flash word as an event
  bool signals = false;                                    // the board's lines as events, for waveforms
  std::optional<uint64_t> signals_from_ns, signals_to_ns;  // the window of the waveforms

  std::string gdb;           // [HOST:]PORT to wait for a debugger on (arm engine), or empty
  bool count_lines = false;  // the updater's lines that ran are counted (arm engine)
};

}  // namespace flashupd
