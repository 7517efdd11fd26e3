// A debugger on the ARM engine: what GDB asks of the target (registers, memory,
// break- and watchpoints, running, monitor commands) answered from the board and
// the engine's CPU. The CPU side is small (DebugCpu), so any CPU behind the engine
// can be debugged; the engine calls back here from its hooks, which it installs
// only while a session exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/arm_cpu.h"
#include "emu/debug_hooks.h"
#include "emu/gdb_server.h"
#include "sim/board.h"

namespace emu {

class DebugSession : public GdbTarget, public DebugHooks {
 public:
  using Watch = DebugWatch;

  // onStop hands every stop of the CPU to the engine, which ends the run where the
  // stop means that; exitStatus turns the run's outcome into the status the
  // debugger is told.
  DebugSession(sim::Board& board, DebugCpu& cpu, std::function<void(const CpuStop&)> onStop,
               std::function<int(sim::Outcome)> exitStatus);

  // GdbTarget
  uint32_t read_register(int index) override { return cpu_.read_register(index); }
  void write_register(int index, uint32_t value) override { cpu_.write_register(index, value); }
  bool read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes, std::string* why) override;
  bool write_memory(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) override;
  bool insert_point(GdbPoint kind, uint32_t address, uint32_t length, std::string* why) override;
  bool remove_point(GdbPoint kind, uint32_t address, uint32_t length) override;
  GdbStop resume(bool step, const std::function<bool()>& interrupted) override;
  std::string monitor(const std::string& command) override;
  GdbStop end_interrupted() override;

  // For the CPU's hooks.
  const std::vector<uint32_t>& breakpoints() const override { return breakpoints_; }
  const std::vector<Watch>& watches() const override { return watches_; }
  void on_breakpoint(uint32_t pc) override;
  // A data access by the CPU; a watch that covers it asks for a stop.
  void on_access(uint32_t address, unsigned bytes, bool write) override {
    if (!watches_.empty()) check_watches(address, bytes, write);
  }
  // Called now and then while running: asks the debugger whether to stop.
  void poll() override {
    if (interrupted_ && !stopRequested_ && (*interrupted_)()) {
      stop_.signal = kGdbSigInt;
      stopRequested_ = true;
    }
  }
  bool stop_requested() const override { return stopRequested_; }

 private:
  void check_watches(uint32_t address, unsigned bytes, bool write);
  GdbStop exited() const;
  std::string board_text() const;
  std::string flash_text(const std::string& argument) const;
  std::string cut_power();

  sim::Board& board_;
  DebugCpu& cpu_;
  std::function<void(const CpuStop&)> onStop_;
  std::function<int(sim::Outcome)> exitStatus_;
  std::vector<uint32_t> breakpoints_;
  std::vector<Watch> watches_;
  const std::function<bool()>* interrupted_ = nullptr;
  bool stopRequested_ = false;
  GdbStop stop_;
};

}  // namespace emu
