// The debugger's hooks on the Unicorn CPU: a code hook at each breakpoint,
// memory hooks over each watched RAM range, and a block hook that asks the
// debugger whether to stop. They exist only while a debugger is attached.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "emu/debug_hooks.h"

namespace emu {

class UnicornDebugCpu : public DebugCpu {
 public:
  // runCpu runs the CPU for count instructions (0: until a stop).
  UnicornDebugCpu(uc_engine* uc, uint32_t ramSize, std::function<CpuStop(uint64_t count)> runCpu);
  ~UnicornDebugCpu() override;
  UnicornDebugCpu(const UnicornDebugCpu&) = delete;
  UnicornDebugCpu& operator=(const UnicornDebugCpu&) = delete;

  // A data access the CPU made outside the hooks' view (a device, a store to the
  // updater's writable RAM); a watch that covers it stops the run after it. The
  // stop waits for the next instruction's hook: stopped inside an access, the
  // emulator would make the access again when it resumes.
  void on_access(uint32_t address, unsigned bytes, bool write) {
    if (session_) session_->on_access(address, bytes, write);
  }
  bool stop_requested() const { return session_ && session_->stop_requested(); }

  uint32_t read_register(int index) override;
  void write_register(int index, uint32_t value) override;
  void points_changed() override;
  void code_changed(uint32_t address, uint32_t length) override;
  void attach(DebugHooks* session) override;
  CpuStop run(bool step) override;

 private:
  static void on_breakpoint(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static bool on_memory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                        void* user);
  void remove_point_hooks();
  void detach();

  uc_engine* uc_;
  uint32_t ramSize_;
  std::function<CpuStop(uint64_t)> runCpu_;
  DebugHooks* session_ = nullptr;
  uc_hook blockHook_ = 0;
  std::vector<uc_hook> pointHooks_;
  uint32_t blocksSincePoll_ = 0;
};

}  // namespace emu
