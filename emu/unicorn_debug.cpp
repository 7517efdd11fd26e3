#include "emu/unicorn_debug.h"

#include <algorithm>

namespace emu {

namespace {

// Blocks between two looks at the debugger's connection: often enough for a
// Ctrl-C to stop the run at once, rare enough to cost nothing.
constexpr uint32_t kBlocksPerPoll = 4096;

int unicorn_register(int index) {
  switch (index) {
    case 13:
      return UC_ARM_REG_SP;
    case 14:
      return UC_ARM_REG_LR;
    case 15:
      return UC_ARM_REG_PC;
    case 16:
      return UC_ARM_REG_CPSR;
    default:
      return UC_ARM_REG_R0 + index;
  }
}

}  // namespace

UnicornDebugCpu::UnicornDebugCpu(uc_engine* uc, uint32_t ramSize, std::function<CpuStop(uint64_t)> runCpu)
    : uc_(uc), ramSize_(ramSize), runCpu_(std::move(runCpu)) {}

UnicornDebugCpu::~UnicornDebugCpu() { detach(); }

void UnicornDebugCpu::attach(DebugHooks* session) {
  detach();
  if (!session) return;
  session_ = session;
  uc_hook_add(uc_, &blockHook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
  uc_ctl_flush_tlb(uc_);
}

void UnicornDebugCpu::detach() {
  if (!session_) return;
  remove_point_hooks();
  if (blockHook_) uc_hook_del(uc_, blockHook_);
  blockHook_ = 0;
  session_ = nullptr;
  uc_ctl_flush_tlb(uc_);  // translated code must not call the removed hooks
}

uint32_t UnicornDebugCpu::read_register(int index) {
  uint32_t value = 0;
  uc_reg_read(uc_, unicorn_register(index), &value);
  return value;
}

void UnicornDebugCpu::write_register(int index, uint32_t value) {
  uc_reg_write(uc_, unicorn_register(index), &value);
}

void UnicornDebugCpu::remove_point_hooks() {
  for (uc_hook h : pointHooks_) uc_hook_del(uc_, h);
  pointHooks_.clear();
}

// The emulator looks for code hooks when it translates a block, and for memory
// hooks when it translates the accesses: translated code is dropped so that the
// new set takes effect.
void UnicornDebugCpu::points_changed() {
  remove_point_hooks();
  uc_hook h;
  for (uint32_t address : session_->breakpoints()) {
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_breakpoint), this, address, address) ==
        UC_ERR_OK)
      pointHooks_.push_back(h);
  }
  for (const DebugWatch& w : session_->watches()) {
    if (w.address >= ramSize_) continue;  // device watches are the engine's bus accesses
    uint64_t last = std::min<uint64_t>(uint64_t{w.address} + w.length, ramSize_) - 1;
    if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_memory), this,
                    w.address, last) == UC_ERR_OK)
      pointHooks_.push_back(h);
  }
  // A watch stops the run after the instruction that hit it, not at the end of
  // its block: a hook on every instruction lets the emulator stop in between.
  if (!session_->watches().empty()) {
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), this, 1, 0) == UC_ERR_OK)
      pointHooks_.push_back(h);
  }
  uc_ctl_flush_tlb(uc_);
}

void UnicornDebugCpu::code_changed(uint32_t address, uint32_t length) {
  if (length != 0) uc_ctl_remove_cache(uc_, address, uint64_t{address} + length);
}

CpuStop UnicornDebugCpu::run(bool step) { return runCpu_(step ? 1 : 0); }

void UnicornDebugCpu::on_breakpoint(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<UnicornDebugCpu*>(user);
  self->session_->on_breakpoint(static_cast<uint32_t>(address));
  uc_emu_stop(uc);
}

void UnicornDebugCpu::on_instruction(uc_engine* uc, uint64_t, uint32_t, void* user) {
  if (static_cast<UnicornDebugCpu*>(user)->session_->stop_requested()) uc_emu_stop(uc);
}

void UnicornDebugCpu::on_block(uc_engine* uc, uint64_t, uint32_t, void* user) {
  auto* self = static_cast<UnicornDebugCpu*>(user);
  if (++self->blocksSincePoll_ < kBlocksPerPoll) return;
  self->blocksSincePoll_ = 0;
  self->session_->poll();
  if (self->session_->stop_requested()) uc_emu_stop(uc);
}

bool UnicornDebugCpu::on_memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                                void* user) {
  auto* self = static_cast<UnicornDebugCpu*>(user);
  self->session_->on_access(static_cast<uint32_t>(address), static_cast<unsigned>(size),
                            type == UC_MEM_WRITE);
  return true;  // the stop comes before the next instruction (on_instruction)
}

}  // namespace emu
