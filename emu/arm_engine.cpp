#include "emu/arm_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "emu/elf_program.h"
#include "emu/fault_pc.h"
#include "emu/program_layout.h"
#include "sim/board.h"

namespace emu {

namespace {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kUndefined = 0xE7F000F0;  // udf #0
constexpr uint32_t kThumbBit = 1u << 5;

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The board's device regions as the emulator maps them: regions close together
// become one span, since the emulator looks every device access up among its
// mappings. An access in a gap still goes to the board, which refuses it as
// a bus error, as it does for a page's unused addresses.
std::vector<sim::DeviceRegion> device_spans() {
  constexpr uint32_t kCloseEnough = 0x01000000;
  std::vector<sim::DeviceRegion> spans;
  for (const sim::DeviceRegion& region : sim::Board::device_regions()) {
    if (!spans.empty()) {
      sim::DeviceRegion& last = spans.back();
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

class ArmRun {
 public:
  ArmRun(const sim::RunOptions& options, const ArmOptions& arm)
      : options_(options), arm_(arm), board_(options) {}
  ~ArmRun() {
    if (uc_) uc_close(uc_);
  }

  sim::RunResult run(ArmStats* stats);

 private:
  struct Region {
    ArmRun* run;
    uint32_t base;
  };

  bool open_cpu(std::string* error);
  uc_err map_ram();
  uc_err add_hooks();
  void execute(uint32_t image);
  void registers(CpuRegisters* regs);
  std::string register_dump();
  void firmware_fault(const std::string& what, uint32_t pc);
  bool read_code(uint32_t address, uint32_t* word);
  uint32_t faulting_pc(uint32_t address);
  void on_stop();
  uint32_t bus_read(unsigned width, uint32_t address);
  void bus_write(unsigned width, uint32_t address, uint32_t value);

  static bool window_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void* user);
  static uint64_t device_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void device_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_endless_loop(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                          void* user);
  static bool on_invalid(uc_engine* uc, void* user);
  static void on_interrupt(uc_engine* uc, uint32_t number, void* user);

  const sim::RunOptions& options_;
  const ArmOptions& arm_;
  sim::Board board_;
  uc_engine* uc_ = nullptr;
  std::vector<Region> regions_;
  std::vector<uint32_t> endlessLoops_;  // addresses of the updater's endless waits
  RamRange window_;                     // RAM whose stores a callback makes

  // A stop from inside a device access (the board's own bus error, for one): the
  // instruction that made the access.
  bool inDeviceAccess_ = false;
  uint32_t deviceAddress_ = 0;
  std::optional<uint32_t> deviceStopPc_;

  uint64_t instructions_ = 0;
  uint64_t blocks_ = 0;
  uint64_t nsPerInstruction32_ = 0;  // 32.32 fixed point, from the CPU clock
  uint64_t pendingNs32_ = 0;         // the fraction of a nanosecond not yet on the clock
};

// ---------------------------------------------------------------------------
// The emulated CPU and its memory map
// ---------------------------------------------------------------------------

bool ArmRun::open_cpu(std::string* error) {
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
  // The model must be chosen before anything else touches the engine, or it is a Cortex-A15.
  if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926);
  if (err == UC_ERR_OK) err = map_ram();
  if (err == UC_ERR_OK) err = uc_mem_map(uc_, kReturnTrap, kPageSize, UC_PROT_READ | UC_PROT_EXEC);
  if (err == UC_ERR_OK) {
    // Anything that runs into the trap page other than the return itself is a fault.
    std::vector<uint32_t> fill(kPageSize / 4, kUndefined);
    err = uc_mem_write(uc_, kReturnTrap, fill.data(), kPageSize);
  }
  std::vector<sim::DeviceRegion> spans = device_spans();
  regions_.reserve(spans.size());
  for (const sim::DeviceRegion& span : spans) {
    if (err != UC_ERR_OK) break;
    regions_.push_back(Region{this, span.base});
    Region* r = &regions_.back();
    err = uc_mmio_map(uc_, span.base, span.size, device_read, r, device_write, r);
  }
  if (err == UC_ERR_OK) err = add_hooks();
  if (err != UC_ERR_OK) {
    *error = std::string("the ARM emulator could not be set up: ") + uc_strerror(err);
    return false;
  }
  board_.set_stop_handler([this] { on_stop(); });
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
uc_err ArmRun::map_ram() {
  uint8_t* ram = board_.ram().data();
  uint32_t size = static_cast<uint32_t>(board_.ram().size());
  if (window_.empty()) return uc_mem_map_ptr(uc_, 0, size, UC_PROT_ALL, ram);
  uint32_t windowSize = window_.end - window_.base;
  uc_err err = uc_mem_map_ptr(uc_, 0, window_.base, UC_PROT_ALL, ram);
  if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, window_.base, windowSize, UC_PROT_ALL, ram + window_.base);
  if (err == UC_ERR_OK) err = uc_mem_protect(uc_, window_.base, windowSize, UC_PROT_READ | UC_PROT_EXEC);
  if (err == UC_ERR_OK)
    err = uc_mem_map_ptr(uc_, window_.end, size - window_.end, UC_PROT_ALL, ram + window_.end);
  return err;
}

uc_err ArmRun::add_hooks() {
  uc_hook hook;
  uc_err err = UC_ERR_OK;
  // Blocks are watched only when they are counted or take time: the hook costs a
  // call for every block the CPU enters.
  if (arm_.cpuHz != 0 || arm_.countInstructions) {
    if (arm_.cpuHz != 0) nsPerInstruction32_ = (1'000'000'000ull << 32) / arm_.cpuHz;
    err = uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
  }
  for (uint32_t address : endlessLoops_) {
    if (err != UC_ERR_OK) break;
    err = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_endless_loop), this, address,
                      address);
  }
  if (err == UC_ERR_OK && !window_.empty())
    err = uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(window_write), this,
                      window_.base, window_.end - 1);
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
bool ArmRun::window_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  uint8_t* p = run->board_.ram().data() + address;
  uint64_t bits = static_cast<uint64_t>(value);
  for (int i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

uint32_t ArmRun::bus_read(unsigned width, uint32_t address) {
  inDeviceAccess_ = true;
  deviceAddress_ = address;
  uint32_t value = board_.read(width, address);
  inDeviceAccess_ = false;
  return value;
}

void ArmRun::bus_write(unsigned width, uint32_t address, uint32_t value) {
  inDeviceAccess_ = true;
  deviceAddress_ = address;
  board_.write(width, address, value);
  inDeviceAccess_ = false;
}

uint64_t ArmRun::device_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Region* r = static_cast<Region*>(user);
  uint32_t address = r->base + static_cast<uint32_t>(offset);
  if (size == 8) {  // a doubleword load reaches the bus as two words
    uint64_t low = r->run->bus_read(32, address);
    return low | (static_cast<uint64_t>(r->run->bus_read(32, address + 4)) << 32);
  }
  return r->run->bus_read(size * 8, address);
}

void ArmRun::device_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Region* r = static_cast<Region*>(user);
  uint32_t address = r->base + static_cast<uint32_t>(offset);
  if (size == 8) {
    r->run->bus_write(32, address, static_cast<uint32_t>(value));
    r->run->bus_write(32, address + 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  r->run->bus_write(size * 8, address, static_cast<uint32_t>(value));
}

// The board ends the run: the emulator stops after the current block, whose
// further accesses the board ignores.
void ArmRun::on_stop() {
  if (inDeviceAccess_ && !deviceStopPc_) deviceStopPc_ = faulting_pc(deviceAddress_);
  uc_emu_stop(uc_);
}

// ---------------------------------------------------------------------------
// What ends a run on the CPU's side
// ---------------------------------------------------------------------------

void ArmRun::on_block(uc_engine*, uint64_t, uint32_t size, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  uint64_t count = size / 4;
  run->blocks_ += 1;
  run->instructions_ += count;
  if (run->nsPerInstruction32_ != 0) {
    run->pendingNs32_ += count * run->nsPerInstruction32_;
    run->board_.clock().advance(run->pendingNs32_ >> 32);
    run->pendingNs32_ &= 0xFFFFFFFFu;
    run->board_.check_deadline();
  }
}

void ArmRun::on_endless_loop(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  run->board_.end_run(sim::Outcome::kWaitForever,
                      "endless loop at pc " + hex32(static_cast<uint32_t>(address)));
  uc_emu_stop(uc);
}

bool ArmRun::read_code(uint32_t address, uint32_t* word) {
  if (address > board_.ram().size() - 4) return false;
  std::memcpy(word, board_.ram().data() + address, 4);
  return true;
}

uint32_t ArmRun::faulting_pc(uint32_t address) {
  CpuRegisters regs;
  registers(&regs);
  return find_faulting_instruction(regs.r[15], address, regs,
                                   [this](uint32_t a, uint32_t* word) { return read_code(a, word); });
}

bool ArmRun::on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  uint32_t where = static_cast<uint32_t>(address);
  const char* kind = "read";
  uint32_t pc = where;
  if (type == UC_MEM_FETCH_UNMAPPED) {
    kind = "fetch";
  } else {
    if (type == UC_MEM_WRITE_UNMAPPED) kind = "write";
    pc = run->faulting_pc(where);
  }
  run->board_.end_run(sim::Outcome::kBusError, std::string(kind) + std::to_string(size * 8) + " at " +
                                                   hex32(where) + ", pc " + hex32(pc));
  uc_emu_stop(uc);
  return false;
}

bool ArmRun::on_invalid(uc_engine* uc, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  uint32_t pc;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  run->firmware_fault("undefined instruction", pc);
  return false;
}

// The emulator reports CPU exceptions here instead of taking them; the updater
// installs no handlers, so any of them ends the run.
void ArmRun::on_interrupt(uc_engine* uc, uint32_t number, void* user) {
  ArmRun* run = static_cast<ArmRun*>(user);
  uint32_t pc;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  switch (number) {
    case 1:
      run->firmware_fault("undefined instruction", pc);
      break;
    case 2:  // the exception leaves pc behind the instruction
      run->firmware_fault("software interrupt", pc - 4);
      break;
    case 3:
      run->firmware_fault("prefetch abort", pc);
      break;
    case 4:
      run->firmware_fault("data abort", pc);
      break;
    case 7:
      run->firmware_fault("breakpoint", pc);
      break;
    default:
      run->firmware_fault("CPU exception " + std::to_string(number), pc);
      break;
  }
  uc_emu_stop(uc);
}

void ArmRun::registers(CpuRegisters* regs) {
  for (int i = 0; i < 13; ++i) uc_reg_read(uc_, UC_ARM_REG_R0 + i, &regs->r[i]);
  uc_reg_read(uc_, UC_ARM_REG_SP, &regs->r[13]);
  uc_reg_read(uc_, UC_ARM_REG_LR, &regs->r[14]);
  uc_reg_read(uc_, UC_ARM_REG_PC, &regs->r[15]);
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &regs->cpsr);
}

std::string ArmRun::register_dump() {
  CpuRegisters regs;
  registers(&regs);
  std::string text;
  for (int i = 0; i < 13; ++i) text += " r" + std::to_string(i) + "=" + hex32(regs.r[i]);
  text += " sp=" + hex32(regs.r[13]) + " lr=" + hex32(regs.r[14]) + " cpsr=" + hex32(regs.cpsr);
  return text;
}

void ArmRun::firmware_fault(const std::string& what, uint32_t pc) {
  board_.end_run(sim::Outcome::kFirmwareFault, what + " at pc " + hex32(pc) + ":" + register_dump());
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

void ArmRun::execute(uint32_t image) {
  uint32_t r1 = 0, sp = kStackTop, lr = kReturnTrap;
  uc_reg_write(uc_, UC_ARM_REG_R0, &image);
  uc_reg_write(uc_, UC_ARM_REG_R1, &r1);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);

  uint64_t begin = kEntryAddress;
  // Only the board ends the run; a stop for anything else resumes where it left off.
  while (!board_.ended()) {
    uc_err err = uc_emu_start(uc_, begin, kReturnTrap, 0, 0);
    if (board_.ended()) break;
    uint32_t pc, cpsr;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
    if (err != UC_ERR_OK) {
      firmware_fault(std::string("emulator stopped (") + uc_strerror(err) + ")", pc);
      break;
    }
    if (pc == kReturnTrap) {
      int32_t value;
      uc_reg_read(uc_, UC_ARM_REG_R0, &value);
      board_.returned(value);
      break;
    }
    uint64_t resume = (cpsr & kThumbBit) ? (pc | 1) : pc;
    if (resume == begin) {  // no progress: the emulator would stop here again
      firmware_fault("emulator stopped without cause", pc);
      break;
    }
    begin = resume;
  }
}

sim::RunResult ArmRun::run(ArmStats* stats) {
  // The board's loader places the image and its own segments; an updater given
  // on its own goes over them.
  uint32_t image = board_.load();
  uint8_t* ram = board_.ram().data();
  uint32_t ramSize = static_cast<uint32_t>(board_.ram().size());
  std::optional<ElfProgram> program = read_elf_program(arm_.updater ? *arm_.updater : options_.image);
  if (program) {
    if (arm_.updater) copy_segments(*program, ram, ramSize);
    endlessLoops_ = endless_loops(*program);
    window_ = writable_ram(*program, kPageSize);
  }
  StackWatch stack(ram, kStackTop, program ? &*program : nullptr);

  std::string error;
  if (open_cpu(&error)) {
    execute(image);
  } else {
    board_.end_run(sim::Outcome::kFirmwareFault, error);
  }

  if (stats) {
    stats->instructions = instructions_;
    stats->blocks = blocks_;
    stats->stackUsed = stack.used();
  }
  sim::RunResult result = board_.finish();
  result.engine = "arm";
  if (result.outcome == sim::Outcome::kBusError && deviceStopPc_)
    result.details += ", pc " + hex32(*deviceStopPc_);
  return result;
}

}  // namespace

sim::RunResult run_arm(const sim::RunOptions& options) { return run_arm(options, ArmOptions{}); }

sim::RunResult run_arm(const sim::RunOptions& options, const ArmOptions& arm, ArmStats* stats) {
  ArmRun run(options, arm);
  return run.run(stats);
}

bool has_arm_code(const std::vector<uint8_t>& file) { return holds_arm_code(file); }

}  // namespace emu
