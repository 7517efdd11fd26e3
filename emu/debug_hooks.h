// The debugger's side of a run as a CPU sees it. The CPUs are modules of their
// own: they reach the session only through these virtual calls, and the session
// reaches the CPU through DebugCpu.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/arm_cpu.h"
#include "emu/gdb_server.h"

namespace emu {

struct DebugWatch {
  GdbPoint kind;
  uint32_t address;
  uint32_t length;
};

// What the CPU's hooks ask and tell the session.
class DebugHooks {
 public:
  virtual const std::vector<uint32_t>& breakpoints() const = 0;
  virtual const std::vector<DebugWatch>& watches() const = 0;
  virtual void on_breakpoint(uint32_t pc) = 0;
  // A data access by the CPU; a watch that covers it asks for a stop.
  virtual void on_access(uint32_t address, unsigned bytes, bool write) = 0;
  // Called now and then while running: asks the debugger whether to stop.
  virtual void poll() = 0;
  virtual bool stop_requested() const = 0;

 protected:
  ~DebugHooks() = default;
};

// What the session needs from the engine's CPU.
class DebugCpu {
 public:
  virtual ~DebugCpu() = default;
  virtual uint32_t read_register(int index) = 0;  // 0-15: r0-r15, 16: cpsr
  virtual void write_register(int index, uint32_t value) = 0;
  // The break- or watchpoints changed: the CPU places its hooks anew.
  virtual void points_changed() = 0;
  // RAM that may hold translated code was written.
  virtual void code_changed(uint32_t address, uint32_t length) = 0;
  // The session whose points and stops the CPU's hooks serve; null: none.
  virtual void attach(DebugHooks* session) = 0;
  // Runs one instruction, or until the session asks for a stop or the board ends
  // the run; kPaused when the session's stop or the step ended it.
  virtual CpuStop run(bool step) = 0;
};

}  // namespace emu
