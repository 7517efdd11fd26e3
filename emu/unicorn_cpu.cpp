#include "emu/unicorn_cpu.h"

#include <unicorn/unicorn.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "emu/arm926_instructions.h"
#include "emu/block_coverage.h"
#include "emu/unicorn_debug.h"

namespace emu {

namespace {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kThumbBit = 1u << 5;

// The board's device regions as the emulator maps them: regions close together
// become one span, since the emulator looks every device access up among its
// mappings. An access in a gap still goes to the board, which refuses it as
// a bus error, as it does for a page's unused addresses.
std::vector<DeviceSpan> merged_spans(const std::vector<DeviceSpan>& devices) {
  constexpr uint32_t kCloseEnough = 0x01000000;
  std::vector<DeviceSpan> spans;
  for (const DeviceSpan& region : devices) {
    if (!spans.empty()) {
      DeviceSpan& last = spans.back();
      uint32_t lastEnd = last.base + last.size;
      if (region.base >= lastEnd && region.base - lastEnd <= kCloseEnough) {
        last.size = region.base + region.size - last.base;
        continue;
      }
    }
    spans.push_back(region);
  }
  return spans;
}

class UnicornCpu final : public ArmCpu {
 public:
  UnicornCpu(const CpuSetup& setup, CpuBus& bus) : setup_(setup), bus_(bus), coverage_(setup.coverage) {}
  ~UnicornCpu() override {
    debug_.reset();  // its hooks go first
    if (uc_) uc_close(uc_);
  }

  bool open(std::string* error);
  const char* name() const override { return "unicorn"; }
  void set_registers(const CpuRegisters& regs) override;
  CpuRegisters registers() override;
  CpuStop run() override { return run_for(0); }
  void halt() override;
  void interrupt() override;
  DebugCpu* debugger() override { return debug_.get(); }

 private:
  struct Region {
    UnicornCpu* cpu;
    uint32_t base;
  };

  CpuStop run_for(uint64_t count);
  uc_err map_ram();
  uc_err add_hooks();
  bool read_code(uint32_t address, uint32_t* word);
  uint32_t faulting_pc(uint32_t address);
  void stop_with(CpuStop stop);
  uint32_t bus_read(unsigned width, uint32_t address);
  void bus_write(unsigned width, uint32_t address, uint32_t value);
  uint64_t read_any(unsigned size, uint32_t address);
  void write_any(unsigned size, uint32_t address, uint64_t value);

  static bool window_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void* user);
  static uint64_t device_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void device_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_stop_address(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                          void* user);
  static bool on_invalid(uc_engine* uc, void* user);
  static void on_interrupt(uc_engine* uc, uint32_t number, void* user);

  CpuSetup setup_;
  CpuBus& bus_;
  uc_engine* uc_ = nullptr;
  std::vector<Region> regions_;

  // A stop from inside a device access (the board's own bus error, for one): the
  // instruction that made the access.
  bool inDeviceAccess_ = false;
  uint32_t deviceAddress_ = 0;
  std::optional<CpuStop> stop_;             // why the emulator was stopped, once it was
  std::atomic<bool> interrupted_{false};    // set from another thread
  std::unique_ptr<UnicornDebugCpu> debug_;  // with a debugger only
  CoverageRecorder coverage_;
};

// ---------------------------------------------------------------------------
// The emulated CPU and its memory map
// ---------------------------------------------------------------------------

bool UnicornCpu::open(std::string* error) {
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
  // The model must be chosen before anything else touches the engine, or it is a Cortex-A15.
  if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926);
  if (err == UC_ERR_OK) err = map_ram();
  if (err == UC_ERR_OK) err = uc_mem_map(uc_, setup_.trapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC);
  if (err == UC_ERR_OK) {
    // Anything that runs into the trap page other than a stop address is a fault.
    std::vector<uint32_t> fill(kPageSize / 4, kArmUndefined);
    err = uc_mem_write(uc_, setup_.trapPage, fill.data(), kPageSize);
  }
  std::vector<DeviceSpan> spans = merged_spans(setup_.devices);
  regions_.reserve(spans.size());
  for (const DeviceSpan& span : spans) {
    if (err != UC_ERR_OK) break;
    regions_.push_back(Region{this, span.base});
    Region* r = &regions_.back();
    err = uc_mmio_map(uc_, span.base, span.size, device_read, r, device_write, r);
  }
  if (err == UC_ERR_OK) err = add_hooks();
  if (err == UC_ERR_OK && setup_.debug)
    debug_ = std::make_unique<UnicornDebugCpu>(uc_, setup_.ramSize,
                                               [this](uint64_t count) { return run_for(count); });
  if (err != UC_ERR_OK) {
    *error = std::string("the ARM emulator could not be set up: ") + uc_strerror(err);
    return false;
  }
  return true;
}

// Stores to RAM are slow in this emulator: each one goes through its check for
// code written at run time (some 100 ns), and a page served by callbacks instead
// takes a callback for every load as well (some 50 ns each). The updater's own
// writable RAM (its data, the stack below the arena and the arena) takes nearly
// all of a run's RAM accesses and never holds code, so it is mapped as RAM and
// then made read-only: loads are then as fast as from any RAM, and the emulator
// hands each store to the write-protection callback (some 35 ns), which makes it
// and lets the emulator drop its own. The protection must come after the mapping:
// a region mapped read-only from the start keeps the slow store path.
uc_err UnicornCpu::map_ram() {
  uint8_t* ram = setup_.ram;
  uint32_t size = setup_.ramSize;
  uint32_t base = setup_.writableBase, end = setup_.writableEnd;
  if (base == end) return uc_mem_map_ptr(uc_, 0, size, UC_PROT_ALL, ram);
  uc_err err = uc_mem_map_ptr(uc_, 0, base, UC_PROT_ALL, ram);
  if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, base, end - base, UC_PROT_ALL, ram + base);
  if (err == UC_ERR_OK) err = uc_mem_protect(uc_, base, end - base, UC_PROT_READ | UC_PROT_EXEC);
  if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, end, size - end, UC_PROT_ALL, ram + end);
  return err;
}

uc_err UnicornCpu::add_hooks() {
  uc_hook hook;
  uc_err err = UC_ERR_OK;
  // Blocks are watched only when asked for: the hook costs a call for every block
  // the CPU enters.
  if (setup_.countInstructions || setup_.coverage)
    err = uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
  for (uint32_t address : setup_.stopAddresses) {
    if (err != UC_ERR_OK) break;
    if (address == setup_.trapPage) continue;  // the run's end address
    err = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_stop_address), this, address,
                      address);
  }
  if (err == UC_ERR_OK && setup_.writableBase != setup_.writableEnd)
    err = uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(window_write), this,
                      setup_.writableBase, setup_.writableEnd - 1);
  if (err == UC_ERR_OK)
    err = uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this, 1, 0);
  if (err == UC_ERR_OK)
    err = uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid), this, 1, 0);
  if (err == UC_ERR_OK)
    err = uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0);
  return err;
}

// The store the emulator reports as a write to protected memory, made on the
// board's RAM; the emulator then drops its own write to the read-only page.
bool UnicornCpu::window_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                              void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  if (cpu->debug_) cpu->debug_->on_access(static_cast<uint32_t>(address), static_cast<unsigned>(size), true);
  uint8_t* p = cpu->setup_.ram + address;
  uint64_t bits = static_cast<uint64_t>(value);
  for (int i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

// ---------------------------------------------------------------------------
// Accesses that reach the bus
// ---------------------------------------------------------------------------

uint32_t UnicornCpu::bus_read(unsigned width, uint32_t address) {
  inDeviceAccess_ = true;
  deviceAddress_ = address;
  if (debug_) debug_->on_access(address, width / 8, false);
  uint32_t value = bus_.read(width, address);
  inDeviceAccess_ = false;
  return value;
}

void UnicornCpu::bus_write(unsigned width, uint32_t address, uint32_t value) {
  inDeviceAccess_ = true;
  deviceAddress_ = address;
  if (debug_) debug_->on_access(address, width / 8, true);
  bus_.write(width, address, value);
  inDeviceAccess_ = false;
}

// A doubleword access reaches the bus as two words.
uint64_t UnicornCpu::read_any(unsigned size, uint32_t address) {
  if (size == 8) {
    uint64_t low = bus_read(32, address);
    return low | (static_cast<uint64_t>(bus_read(32, address + 4)) << 32);
  }
  return bus_read(size * 8, address);
}

void UnicornCpu::write_any(unsigned size, uint32_t address, uint64_t value) {
  if (size == 8) {
    bus_write(32, address, static_cast<uint32_t>(value));
    bus_write(32, address + 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  bus_write(size * 8, address, static_cast<uint32_t>(value));
}

uint64_t UnicornCpu::device_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Region* r = static_cast<Region*>(user);
  return r->cpu->read_any(size, r->base + static_cast<uint32_t>(offset));
}

void UnicornCpu::device_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Region* r = static_cast<Region*>(user);
  r->cpu->write_any(size, r->base + static_cast<uint32_t>(offset), value);
}

// An access outside every mapping goes to the bus too, which refuses it.
bool UnicornCpu::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                             void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  uint32_t where = static_cast<uint32_t>(address);
  if (type == UC_MEM_FETCH_UNMAPPED) {
    cpu->bus_.fetch_fault(where);
  } else if (type == UC_MEM_WRITE_UNMAPPED) {
    cpu->write_any(static_cast<unsigned>(size), where, static_cast<uint64_t>(value));
  } else {
    cpu->read_any(static_cast<unsigned>(size), where);
  }
  if (!cpu->stop_) cpu->stop_with(CpuStop{CpuStop::Kind::kEmulator, where, {}, 0, {}, "unmapped access"});
  return false;
}

// ---------------------------------------------------------------------------
// Stops on the CPU's side
// ---------------------------------------------------------------------------

void UnicornCpu::halt() {
  if (stop_) return;
  CpuStop stop;
  stop.kind = CpuStop::Kind::kHalted;
  if (inDeviceAccess_) stop.accessPc = faulting_pc(deviceAddress_);
  stop_with(stop);
}

// The emulator's stop may come from another thread; it ends the run at the next
// instruction. One that comes between two of run_for()'s starts is seen there.
void UnicornCpu::interrupt() {
  interrupted_ = true;
  uc_emu_stop(uc_);
}

void UnicornCpu::stop_with(CpuStop stop) {
  stop_ = std::move(stop);
  uc_emu_stop(uc_);
}

void UnicornCpu::on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  if (cpu->setup_.coverage) cpu->coverage_.enter(static_cast<uint32_t>(address), size);
  if (cpu->setup_.countInstructions) cpu->bus_.executed(size / 4, 1);
}

void UnicornCpu::on_stop_address(uc_engine*, uint64_t address, uint32_t, void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  if (!cpu->stop_)
    cpu->stop_with(CpuStop{CpuStop::Kind::kStopAddress, static_cast<uint32_t>(address), {}, 0, {}, {}});
}

bool UnicornCpu::read_code(uint32_t address, uint32_t* word) {
  if (address > setup_.ramSize - 4) return false;
  std::memcpy(word, setup_.ram + address, 4);
  return true;
}

uint32_t UnicornCpu::faulting_pc(uint32_t address) {
  CpuRegisters regs = registers();
  return find_faulting_instruction(regs.r[15], address, regs,
                                   [this](uint32_t a, uint32_t* word) { return read_code(a, word); });
}

bool UnicornCpu::on_invalid(uc_engine* uc, void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  uint32_t pc;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  if (!cpu->stop_)
    cpu->stop_with(CpuStop{CpuStop::Kind::kException, pc, CpuException::kUndefined, 0, {}, {}});
  return false;
}

// The emulator reports CPU exceptions here instead of taking them; the updater
// installs no handlers, so any of them ends the run.
void UnicornCpu::on_interrupt(uc_engine* uc, uint32_t number, void* user) {
  UnicornCpu* cpu = static_cast<UnicornCpu*>(user);
  uint32_t pc;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  CpuStop stop{CpuStop::Kind::kException, pc, CpuException::kOther, static_cast<int>(number), {}, {}};
  switch (number) {
    case 1:
      stop.exception = CpuException::kUndefined;
      break;
    case 2:  // the exception leaves pc behind the instruction
      stop.exception = CpuException::kSoftwareInterrupt;
      stop.pc = pc - 4;
      break;
    case 3:
      stop.exception = CpuException::kPrefetchAbort;
      break;
    case 4:
      stop.exception = CpuException::kDataAbort;
      break;
    case 7:
      stop.exception = CpuException::kBreakpoint;
      break;
    default:
      break;
  }
  if (!cpu->stop_) cpu->stop_with(stop);
}

// ---------------------------------------------------------------------------
// Registers and the run
// ---------------------------------------------------------------------------

void UnicornCpu::set_registers(const CpuRegisters& regs) {
  for (int i = 0; i < 13; ++i) uc_reg_write(uc_, UC_ARM_REG_R0 + i, &regs.r[i]);
  uc_reg_write(uc_, UC_ARM_REG_SP, &regs.r[13]);
  uc_reg_write(uc_, UC_ARM_REG_LR, &regs.r[14]);
  uc_reg_write(uc_, UC_ARM_REG_PC, &regs.r[15]);
}

CpuRegisters UnicornCpu::registers() {
  CpuRegisters regs;
  for (int i = 0; i < 13; ++i) uc_reg_read(uc_, UC_ARM_REG_R0 + i, &regs.r[i]);
  uc_reg_read(uc_, UC_ARM_REG_SP, &regs.r[13]);
  uc_reg_read(uc_, UC_ARM_REG_LR, &regs.r[14]);
  uc_reg_read(uc_, UC_ARM_REG_PC, &regs.r[15]);
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &regs.cpsr);
  return regs;
}

// Runs until a stop, or for count instructions (0: no limit).
CpuStop UnicornCpu::run_for(uint64_t count) {
  CpuRegisters regs = registers();
  uint64_t begin = (regs.cpsr & kThumbBit) ? (regs.r[15] | 1) : regs.r[15];
  // A stop of the emulator for anything but our own stop resumes where it left off.
  for (;;) {
    uc_err err = interrupted_ ? UC_ERR_OK : uc_emu_start(uc_, begin, setup_.trapPage, 0, count);
    if (stop_) break;
    uint32_t pc, cpsr;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
    if (interrupted_) {
      stop_ = CpuStop{CpuStop::Kind::kInterrupted, pc, {}, 0, {}, {}};
      break;
    }
    if (err != UC_ERR_OK) {
      stop_ = CpuStop{CpuStop::Kind::kEmulator,
                      pc,
                      {},
                      0,
                      {},
                      std::string("emulator stopped (") + uc_strerror(err) + ")"};
      break;
    }
    if (pc == setup_.trapPage) {
      stop_ = CpuStop{CpuStop::Kind::kStopAddress, pc, {}, 0, {}, {}};
      break;
    }
    if (debug_ && (count != 0 || debug_->stop_requested())) {
      stop_ = CpuStop{CpuStop::Kind::kPaused, pc, {}, 0, {}, {}};
      break;
    }
    uint64_t resume = (cpsr & kThumbBit) ? (pc | 1) : pc;
    if (resume == begin) {  // no progress: the emulator would stop here again
      stop_ = CpuStop{CpuStop::Kind::kEmulator, pc, {}, 0, {}, "emulator stopped without cause"};
      break;
    }
    begin = resume;
  }
  if (setup_.coverage) {
    uint32_t pc;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    coverage_.stop_at(stop_->accessPc ? *stop_->accessPc + 4 : pc);
  }
  CpuStop stop = std::move(*stop_);
  stop_.reset();
  return stop;
}

}  // namespace

std::unique_ptr<ArmCpu> make_unicorn_cpu(const CpuSetup& setup, CpuBus& bus, std::string* error) {
  auto cpu = std::make_unique<UnicornCpu>(setup, bus);
  if (!cpu->open(error)) return nullptr;
  return cpu;
}

extern "C" [[gnu::visibility("default")]] ArmCpu* flashupd_make_cpu_v4(const CpuSetup* setup, CpuBus* bus,
                                                                       std::string* error) {
  return make_unicorn_cpu(*setup, *bus, error).release();
}

}  // namespace emu
