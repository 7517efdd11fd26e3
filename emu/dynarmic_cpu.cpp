#include "emu/dynarmic_cpu.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/exclusive_monitor.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "emu/arm926_cp15.h"
#include "emu/arm926_instructions.h"
#include "emu/block_coverage.h"
#include "emu/debug_hooks.h"

namespace emu {

namespace {

using Dynarmic::HaltReason;
using Dynarmic::A32::Exception;
using Dynarmic::A32::UserConfig;

constexpr uint32_t kPageBits = UserConfig::PAGE_BITS;
constexpr uint32_t kPageSize = 1u << kPageBits;
constexpr uint32_t kThumbBit = 1u << 5;
// Supervisor mode, interrupts masked, ARM state: the CPU as the loader leaves it.
constexpr uint32_t kCpsrAtEntry = 0x000001D3;
// When instructions are counted the recompiler runs one block at a time (a run
// slice of one instruction ends at the first block's end), and hands over the
// block's length as it returns. Unicorn puts a block's time on the clock before
// the block runs; here a block's length, once learnt, goes on the clock before
// the block runs again, and the count the recompiler hands over then corrects
// it. A device access thus sees the time of its own block on both CPUs, and a
// poll of the timer swallows the instructions of its loop on both.
constexpr uint64_t kSliceInstructions = 1;
// The updater's code is some 20 KiB and its translation a few times that, but the
// recompiler keeps a fixed part of its cache for code it emits out of line: below
// about 8 MiB that part overflows, and the cache is cleared over and over.
constexpr size_t kCodeCacheBytes = 8u << 20;
// The longest stretch of code translated as one block. The recompiler's cost of
// a block grows with the square of its length (each conditional instruction looks
// back over the whole block so far), and a damaged image may run into a long
// stretch of zero words, which are all andeq: one block of 64,000 of them took a
// minute. No block of the demo update is this long.
constexpr uint32_t kMaxBlockBytes = 64 * 4;
// The halt that interrupt() asks for, apart from the engine's own.
constexpr HaltReason kInterruptHalt = HaltReason::UserDefined2;
// With a debugger and no block by block run: the run slice, after which the
// recompiler returns so that the debugger's connection is looked at.
constexpr uint64_t kDebugSliceInstructions = 1u << 16;
// Slices (block by block: blocks) or steps between two looks at the connection.
constexpr uint32_t kSlicesPerPoll = 4096;
// What the code fetch hands the recompiler at a debugger's breakpoint: bkpt.
constexpr uint32_t kArmBreakpoint = 0xE1200070;
constexpr uint16_t kThumbBreakpoint = 0xBE00;

class DynarmicCpu;

// The debugger's side of the CPU (see DynarmicCpu's debugger section).
class DynarmicDebug final : public DebugCpu {
 public:
  explicit DynarmicDebug(DynarmicCpu& cpu) : cpu_(cpu) {}
  uint32_t read_register(int index) override;
  void write_register(int index, uint32_t value) override;
  void points_changed() override;
  void code_changed(uint32_t address, uint32_t length) override;
  void attach(DebugHooks* session) override;
  CpuStop run(bool step) override;

 private:
  DynarmicCpu& cpu_;
};

class DynarmicCpu final : public ArmCpu, private Dynarmic::A32::UserCallbacks {
 public:
  DynarmicCpu(const CpuSetup& setup, CpuBus& bus)
      : setup_(setup), bus_(&bus), monitor_(1), coverage_(setup.coverage) {
    std::sort(setup_.stopAddresses.begin(), setup_.stopAddresses.end());
  }

  bool open(std::string* error);
  const char* name() const override { return "dynarmic"; }
  bool reuse(const CpuSetup& setup, CpuBus& bus) override;
  void set_registers(const CpuRegisters& regs) override;
  CpuRegisters registers() override;
  CpuStop run() override;
  void halt() override;
  void interrupt() override;
  DebugCpu* debugger() override { return debug_.get(); }

  // The debugger's side. Breakpoints are bkpt instructions in the translated
  // code (the code is translated again when they change); a single step, and a
  // run while a watch is set, go one instruction at a time, so that a watch stops
  // the run right after the instruction that hit it, as on the other CPU. A
  // debugged run reaches RAM through a page table instead of the bus window: a
  // page that a watch covers is left out of it, so that its accesses come to the
  // callbacks, which tell the debugger.
  uint32_t debug_register(int index);
  void set_debug_register(int index, uint32_t value);
  void debug_points_changed();
  void debug_code_changed(uint32_t address, uint32_t length) {
    if (length != 0) jit_->InvalidateCacheRange(address, length);
  }
  void debug_attach(DebugHooks* session);
  CpuStop debug_run(bool step);

 private:
  // The recompiler runs one block at a time: for the clock, or to count blocks.
  bool by_blocks() const { return setup_.countInstructions || setup_.coverage; }
  bool is_stop_address(uint32_t address) const {
    return std::binary_search(setup_.stopAddresses.begin(), setup_.stopAddresses.end(), address);
  }
  bool in_ram(uint32_t address, uint32_t size) const {
    return address < setup_.ramSize && setup_.ramSize - address >= size;
  }
  uint16_t ram_half(uint32_t address) const;
  // The fault at pc is where a block was cut short: the word of its instruction,
  // or of the second half of a 32-bit Thumb instruction, was refused for that.
  bool is_cut(uint32_t pc) const { return cuts_.count(pc & ~3u) != 0 || cuts_.count((pc + 2) & ~3u) != 0; }
  uint32_t& block_length(uint32_t pc);
  void keep_code();
  bool same_code(const CpuSetup& setup) const;
  void stop_with(CpuStop stop);
  uint32_t bus_read(unsigned width, uint32_t address);
  void bus_write(unsigned width, uint32_t address, uint32_t value);
  bool is_breakpoint(uint32_t address) const {
    return session_ && !stepping_ &&
           std::find(session_->breakpoints().begin(), session_->breakpoints().end(), address) !=
               session_->breakpoints().end();
  }
  void map_pages();
  bool step_once();
  CpuStop take_stop();

  // The recompiler's callbacks. Only accesses outside RAM arrive here (and one
  // that straddles its end).
  std::optional<uint32_t> MemoryReadCode(uint32_t address) override;
  uint8_t MemoryRead8(uint32_t address) override { return static_cast<uint8_t>(bus_read(8, address)); }
  uint16_t MemoryRead16(uint32_t address) override { return static_cast<uint16_t>(bus_read(16, address)); }
  uint32_t MemoryRead32(uint32_t address) override { return bus_read(32, address); }
  uint64_t MemoryRead64(uint32_t address) override;
  void MemoryWrite8(uint32_t address, uint8_t value) override { bus_write(8, address, value); }
  void MemoryWrite16(uint32_t address, uint16_t value) override { bus_write(16, address, value); }
  void MemoryWrite32(uint32_t address, uint32_t value) override { bus_write(32, address, value); }
  void MemoryWrite64(uint32_t address, uint64_t value) override;
  void InterpreterFallback(uint32_t pc, size_t) override;
  void CallSVC(uint32_t) override;
  void ExceptionRaised(uint32_t pc, Exception exception) override;
  void AddTicks(uint64_t ticks) override;
  uint64_t GetTicksRemaining() override;

  CpuSetup setup_;
  CpuBus* bus_;
  Dynarmic::ExclusiveMonitor monitor_;
  std::shared_ptr<Arm926Cp15> cp15_ = std::make_shared<Arm926Cp15>();
  std::unique_ptr<Dynarmic::A32::Jit> jit_;

  // The code the translations were made from, to keep them for the next run.
  std::vector<uint8_t> code_;
  bool codeElsewhere_ = false;  // code was translated from outside the updater's code

  // With instructions counted: the length of each block run so far, by where it
  // starts, the block about to run, what went on the clock for it, and what went
  // on beyond the recompiler's count (taken off the next block).
  std::vector<uint32_t> codeBlockLengths_;  // the updater's code, by halfword
  std::unordered_map<uint32_t, uint32_t> otherBlockLengths_;
  uint32_t* blockLength_ = nullptr;
  uint64_t given_ = 0;
  uint64_t ahead_ = 0;

  // With coverage: the block about to run, and the stretches run so far.
  uint32_t blockStart_ = 0;
  uint32_t blockInstructionBytes_ = 4;
  bool blockOpen_ = false;  // entered, and its count not handed over yet
  CoverageRecorder coverage_;

  // Where a block was cut short: the word whose fetch ended it (see MemoryReadCode).
  std::unordered_set<uint32_t> cuts_;
  uint64_t cutTicks_ = 0;  // the cuts' own ticks in the recompiler's count, not yet taken off
  bool inCut_ = false;     // between a cut's fault and the recompiler's next ask for ticks

  // With a debugger: its side, the session attached, the page table of RAM, and
  // whether the recompiler runs one instruction (Jit::Step).
  std::unique_ptr<DynarmicDebug> debug_;
  DebugHooks* session_ = nullptr;
  std::unique_ptr<std::array<uint8_t*, UserConfig::NUM_PAGE_TABLE_ENTRIES>> pageTable_;
  std::vector<uint32_t> placedBreakpoints_;  // in the translated code, sorted
  bool stepping_ = false;
  bool stepCharged_ = false;  // the step's instruction is on the clock already
  uint32_t slicesSincePoll_ = 0;

  bool inAccess_ = false;        // inside a bus access
  bool haltedInAccess_ = false;  // halt() came from inside one
  std::optional<CpuStop> stop_;
  std::atomic<bool> interrupted_{false};  // set from another thread
};

// ---------------------------------------------------------------------------
// The recompiler and its memory map
// ---------------------------------------------------------------------------

bool DynarmicCpu::open(std::string* error) {
  if (!setup_.ramIsBusWindow) {
    *error = "the ARM recompiler needs board RAM that reaches over the whole bus";
    return false;
  }
  keep_code();

  UserConfig config;
  config.callbacks = this;
  config.global_monitor = &monitor_;
  config.processor_id = 0;
  config.arch_version = Dynarmic::A32::ArchVersion::v5TE;
  // The RAM, which reaches over the bus, is the bus: an access runs at host speed,
  // and one that faults (a device, or nothing) is translated again as a call to
  // the callbacks. That call saves only the registers in use, where a miss in a
  // page table goes through a stub that saves every one, vector registers too.
  if (setup_.debug) {
    pageTable_ = std::make_unique<std::array<uint8_t*, UserConfig::NUM_PAGE_TABLE_ENTRIES>>();
    map_pages();
    config.page_table = pageTable_.get();
    // An access that runs into the next page (past the RAM's end, or into a
    // watched page) comes to the callbacks.
    config.detect_misaligned_access_via_page_table = 16 | 32 | 64;
    config.only_detect_misalignment_via_page_table_on_page_boundary = true;
    debug_ = std::make_unique<DynarmicDebug>(*this);
  } else {
    config.fastmem_pointer = setup_.ram;
    config.recompile_on_fastmem_failure = true;
  }
  config.coprocessors[15] = cp15_;
  // A device read whose value goes unused must still reach the device, and a stop
  // from inside an access must come before the next one: the recompiler checks
  // for a halt after every access, which also keeps each read in the code.
  config.check_halt_on_memory_access = true;
  config.optimizations &= ~Dynarmic::OptimizationFlag::GetSetElimination;
  // A return predicted from the recompiler's stack of return addresses, or found
  // in its small cache of recent targets, goes on into the next block without
  // the slice's end being checked: a block's count would then take in code that
  // ran after a jump. Coverage counts each block on its own.
  if (setup_.coverage)
    config.optimizations &=
        ~(Dynarmic::OptimizationFlag::ReturnStackBuffer | Dynarmic::OptimizationFlag::FastDispatch);
  config.enable_cycle_counting = by_blocks() || setup_.debug;
  config.always_little_endian = true;
  config.code_cache_size = kCodeCacheBytes;
  jit_ = std::make_unique<Dynarmic::A32::Jit>(config);
  jit_->SetCpsr(kCpsrAtEntry);
  return true;
}

void DynarmicCpu::keep_code() {
  code_.assign(setup_.ram + setup_.codeBase, setup_.ram + setup_.codeEnd);
  codeElsewhere_ = false;
  cuts_.clear();
  codeBlockLengths_.assign(setup_.countInstructions ? (code_.size() + 1) / 2 : 0, 0);
  otherBlockLengths_.clear();
}

// The translations hold for another run when the code they came from and what
// code fetch makes of it (the stop addresses, the trap page) are the same.
bool DynarmicCpu::same_code(const CpuSetup& setup) const {
  std::vector<uint32_t> stops = setup.stopAddresses;
  std::sort(stops.begin(), stops.end());
  return !codeElsewhere_ && stops == setup_.stopAddresses && setup.trapPage == setup_.trapPage &&
         setup.codeBase == setup_.codeBase && setup.codeEnd == setup_.codeEnd &&
         std::equal(code_.begin(), code_.end(), setup.ram + setup.codeBase);
}

// The recompiler stays, and its translations while the code is the same; the CPU
// starts as a new one would. The code is not watched during a run: the updater
// does not write its own code, and a translation would not see such a write
// within the run either. With instructions counted the translations go: how the
// recompiler chains blocks it has already translated changes where a run slice
// ends, and so the time a device sees, and a run must take the same time on a
// kept CPU as on a new one.
bool DynarmicCpu::reuse(const CpuSetup& setup, CpuBus& bus) {
  // The recompiler was made over the RAM it takes as its bus.
  if (setup.ram != setup_.ram || setup.ramSize != setup_.ramSize || !setup.ramIsBusWindow ||
      setup.countInstructions != setup_.countInstructions || setup.coverage || setup.debug)
    return false;
  bool keep = !setup.countInstructions && same_code(setup);
  setup_ = setup;
  std::sort(setup_.stopAddresses.begin(), setup_.stopAddresses.end());
  bus_ = &bus;
  if (!keep) {
    jit_->ClearCache();
    keep_code();
  }
  jit_->Reset();
  jit_->ClearExclusiveState();
  monitor_.Clear();
  jit_->SetCpsr(kCpsrAtEntry);
  cp15_->reset();
  given_ = 0;
  ahead_ = 0;
  cutTicks_ = 0;
  inCut_ = false;
  inAccess_ = haltedInAccess_ = false;
  stop_.reset();
  interrupted_ = false;
  jit_->ClearHalt(kInterruptHalt);
  return true;
}

uint16_t DynarmicCpu::ram_half(uint32_t address) const {
  if (!in_ram(address, 2)) return 0;
  uint16_t half;
  std::memcpy(&half, setup_.ram + address, 2);
  return half;
}

// The recompiler reads code here as it translates. Stop addresses and every
// instruction the ARM926 lacks come back as undefined instructions, which raise
// their exception at their own pc when (and only when) they are reached.
//
// A block is translated when the CPU enters it, so pc is where it starts. A word
// kMaxBlockBytes or more beyond that is refused, as code that is not there would
// be: the block ends before it with a fault that ExceptionRaised() takes as a
// jump to the next block, so the guest goes on exactly as without the cut.
std::optional<uint32_t> DynarmicCpu::MemoryReadCode(uint32_t address) {
  if (address - setup_.trapPage < kPageSize) return kArmUndefined;
  if (!in_ram(address, 4)) return std::nullopt;
  if (address - (jit_->Regs()[15] & ~3u) >= kMaxBlockBytes) {
    cuts_.insert(address);
    return std::nullopt;
  }
  if (address < setup_.codeBase || setup_.codeEnd - address < 4) codeElsewhere_ = true;
  uint32_t word;
  std::memcpy(&word, setup_.ram + address, 4);
  // Code is translated in the state its block is entered in.
  if (jit_->Cpsr() & kThumbBit) {
    uint16_t low = static_cast<uint16_t>(word), high = static_cast<uint16_t>(word >> 16);
    if (is_stop_address(address) || !arm926_runs_thumb(low, ram_half(address - 2), high))
      low = kThumbUndefined;
    if (is_stop_address(address + 2) ||
        !arm926_runs_thumb(high, static_cast<uint16_t>(word), ram_half(address + 4)))
      high = kThumbUndefined;
    if (is_breakpoint(address)) low = kThumbBreakpoint;
    if (is_breakpoint(address + 2)) high = kThumbBreakpoint;
    return static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
  }
  if (is_stop_address(address) || !arm926_runs_arm(word)) return kArmUndefined;
  if (is_breakpoint(address)) return kArmBreakpoint;
  return word;
}

// The learnt length of the block at pc, 0 while unknown. Keyed by pc alone: code
// run in both states at one address would only make a guess wrong, which the
// recompiler's count then corrects.
uint32_t& DynarmicCpu::block_length(uint32_t pc) {
  uint32_t offset = pc - setup_.codeBase;
  if (offset < codeBlockLengths_.size() * 2 && offset % 2 == 0) return codeBlockLengths_[offset / 2];
  return otherBlockLengths_[pc];
}

// Before a block runs: its time, when its length is known. The recompiler also
// asks right after a cut's fault, inside the block that was cut: that block's
// time is on the clock already.
uint64_t DynarmicCpu::GetTicksRemaining() {
  if (!by_blocks()) return kDebugSliceInstructions;
  if (inCut_) {
    inCut_ = false;
    return kSliceInstructions;
  }
  blockStart_ = jit_->Regs()[15];
  blockInstructionBytes_ = (jit_->Cpsr() & kThumbBit) ? 2 : 4;
  blockOpen_ = true;
  if (!setup_.countInstructions) return kSliceInstructions;
  // A step is a block of one instruction, on the clock before it runs.
  if (stepping_) {
    bus_->executed(1, 1);
    stepCharged_ = true;
    return kSliceInstructions;
  }
  blockLength_ = &block_length(blockStart_);
  given_ = 0;
  if (uint32_t length = *blockLength_; length != 0) {
    given_ = length > ahead_ ? length - ahead_ : 0;
    ahead_ = ahead_ > length ? ahead_ - length : 0;
    bus_->executed(given_, 1);
  }
  return kSliceInstructions;
}

// After the block: the recompiler's count holds, less the tick it gives the fault
// that cuts a block short. A block left halfway (the run ended inside it) hands
// over nothing, and its length is not learnt from that.
void DynarmicCpu::AddTicks(uint64_t ticks) {
  if (!by_blocks()) return;
  inCut_ = false;
  uint64_t cut = std::min(ticks, cutTicks_);
  ticks -= cut;
  cutTicks_ -= cut;
  if (ticks == 0) return;
  blockOpen_ = false;
  if (setup_.coverage) coverage_.enter(blockStart_, static_cast<uint32_t>(ticks) * blockInstructionBytes_);
  if (!setup_.countInstructions) return;
  if (stepping_) {
    if (ticks > (stepCharged_ ? 1u : 0u))
      bus_->executed(ticks - (stepCharged_ ? 1 : 0), stepCharged_ ? 0 : 1);
    stepCharged_ = false;
    return;
  }
  bool known = *blockLength_ != 0;
  *blockLength_ = static_cast<uint32_t>(ticks);
  if (ticks > given_) {
    bus_->executed(ticks - given_, known ? 0 : 1);
  } else {
    ahead_ += given_ - ticks;
  }
}

// ---------------------------------------------------------------------------
// Accesses that reach the bus
// ---------------------------------------------------------------------------

uint32_t DynarmicCpu::bus_read(unsigned width, uint32_t address) {
  if (session_) session_->on_access(address, width / 8, false);
  // RAM outside a debugged run's page table: a watched page, or across a page's end.
  if (pageTable_ && in_ram(address, width / 8)) {
    uint32_t value = 0;
    std::memcpy(&value, setup_.ram + address, width / 8);
    return value;
  }
  inAccess_ = true;
  uint32_t value = bus_->read(width, address);
  inAccess_ = false;
  return value;
}

void DynarmicCpu::bus_write(unsigned width, uint32_t address, uint32_t value) {
  if (session_) session_->on_access(address, width / 8, true);
  if (pageTable_ && in_ram(address, width / 8)) {
    std::memcpy(setup_.ram + address, &value, width / 8);
    return;
  }
  inAccess_ = true;
  bus_->write(width, address, value);
  inAccess_ = false;
}

// A doubleword access reaches the bus as two words.
uint64_t DynarmicCpu::MemoryRead64(uint32_t address) {
  uint64_t low = bus_read(32, address);
  if (stop_) return low;
  return low | static_cast<uint64_t>(bus_read(32, address + 4)) << 32;
}

void DynarmicCpu::MemoryWrite64(uint32_t address, uint64_t value) {
  bus_write(32, address, static_cast<uint32_t>(value));
  if (!stop_) bus_write(32, address + 4, static_cast<uint32_t>(value >> 32));
}

// ---------------------------------------------------------------------------
// Stops on the CPU's side
// ---------------------------------------------------------------------------

void DynarmicCpu::halt() {
  if (stop_) return;
  haltedInAccess_ = inAccess_;
  stop_ = CpuStop{};
  // Inside an access the recompiler leaves the block right after it, with pc at
  // the accessing instruction.
  if (jit_->IsExecuting())
    jit_->HaltExecution(inAccess_ ? HaltReason::MemoryAbort : HaltReason::UserDefined1);
}

// The recompiler takes a halt from any thread; it leaves the code at the next
// block's end (a loop's branch among them), or at the next access.
void DynarmicCpu::interrupt() {
  interrupted_ = true;
  jit_->HaltExecution(kInterruptHalt);
}

void DynarmicCpu::stop_with(CpuStop stop) {
  if (stop_) return;
  stop_ = std::move(stop);
  jit_->HaltExecution(HaltReason::UserDefined1);
}

void DynarmicCpu::ExceptionRaised(uint32_t pc, Exception exception) {
  CpuStop stop{CpuStop::Kind::kException, pc, CpuException::kUndefined, 0, {}, {}};
  switch (exception) {
    case Exception::UndefinedInstruction:
    case Exception::DecodeError:
      if (is_stop_address(pc)) stop.kind = CpuStop::Kind::kStopAddress;
      break;
    case Exception::UnpredictableInstruction:
      stop.exception = CpuException::kUnpredictable;
      break;
    case Exception::Breakpoint:
      if (session_ && std::find(session_->breakpoints().begin(), session_->breakpoints().end(), pc) !=
                          session_->breakpoints().end()) {
        // The debugger's: the run pauses before the instruction.
        jit_->Regs()[15] = pc;
        session_->on_breakpoint(pc);
        stop_with(CpuStop{CpuStop::Kind::kPaused, pc, {}, 0, {}, {}});
        return;
      }
      stop.exception = CpuException::kBreakpoint;
      break;
    case Exception::NoExecuteFault:
      if (is_cut(pc)) {
        // The end of a block cut short: the recompiler goes on from pc.
        jit_->Regs()[15] = pc;
        if (by_blocks()) {
          ++cutTicks_;
          inCut_ = true;
        }
        return;
      }
      // No code where the CPU went: the fetch is refused as on the bus.
      bus_->fetch_fault(pc);
      if (!stop_) stop_with(CpuStop{CpuStop::Kind::kEmulator, pc, {}, 0, {}, "fetch fault"});
      return;
    default:  // hints and preloads are not reported: the setup asks for none
      stop.exception = CpuException::kOther;
      stop.exceptionNumber = static_cast<int>(exception);
      break;
  }
  stop_with(stop);
}

// The recompiler has set pc behind the svc.
void DynarmicCpu::CallSVC(uint32_t) {
  uint32_t pc = jit_->Regs()[15] - ((jit_->Cpsr() & kThumbBit) ? 2 : 4);
  stop_with(CpuStop{CpuStop::Kind::kException, pc, CpuException::kSoftwareInterrupt, 0, {}, {}});
}

void DynarmicCpu::InterpreterFallback(uint32_t pc, size_t) {
  stop_with(CpuStop{CpuStop::Kind::kEmulator, pc, {}, 0, {}, "instruction the recompiler cannot run"});
}

// ---------------------------------------------------------------------------
// Registers and the run
// ---------------------------------------------------------------------------

void DynarmicCpu::set_registers(const CpuRegisters& regs) {
  std::copy(std::begin(regs.r), std::end(regs.r), jit_->Regs().begin());
}

CpuRegisters DynarmicCpu::registers() {
  CpuRegisters regs;
  std::copy(jit_->Regs().begin(), jit_->Regs().end(), std::begin(regs.r));
  regs.cpsr = jit_->Cpsr();
  return regs;
}

CpuStop DynarmicCpu::run() {
  // Without instructions counted, the recompiler returns only when halted; with
  // them, or with a debugger, after every slice as well.
  while (!stop_ && !interrupted_) jit_->Run();
  return take_stop();
}

CpuStop DynarmicCpu::take_stop() {
  if (!stop_) stop_ = CpuStop{CpuStop::Kind::kInterrupted, jit_->Regs()[15], {}, 0, {}, {}};
  CpuStop stop = std::move(*stop_);
  stop_.reset();
  if (stop.kind == CpuStop::Kind::kHalted) {
    stop.pc = jit_->Regs()[15];
    if (haltedInAccess_) stop.accessPc = stop.pc;
  }
  if (setup_.coverage) {
    // A block left halfway hands over no count: what of it ran is counted here.
    uint32_t end = stop.accessPc ? *stop.accessPc + blockInstructionBytes_ : jit_->Regs()[15];
    if (blockOpen_ && end - blockStart_ <= kMaxBlockBytes) coverage_.enter(blockStart_, end - blockStart_);
    blockOpen_ = false;
    coverage_.stop_at(end);
  }
  return stop;
}

// ---------------------------------------------------------------------------
// The debugger's side
// ---------------------------------------------------------------------------

// RAM's pages, less those a watch covers; every other page is left to the callbacks.
void DynarmicCpu::map_pages() {
  pageTable_->fill(nullptr);
  for (uint32_t page = 0; page < setup_.ramSize / kPageSize; ++page)
    (*pageTable_)[page] = setup_.ram + page * kPageSize;
  if (!session_) return;
  for (const DebugWatch& w : session_->watches()) {
    if (w.address >= setup_.ramSize || w.length == 0) continue;
    uint64_t last = std::min<uint64_t>(uint64_t{w.address} + w.length, setup_.ramSize) - 1;
    for (uint64_t page = w.address >> kPageBits; page <= last >> kPageBits; ++page)
      (*pageTable_)[page] = nullptr;
  }
}

uint32_t DynarmicCpu::debug_register(int index) {
  return index == 16 ? jit_->Cpsr() : jit_->Regs()[static_cast<size_t>(index)];
}

void DynarmicCpu::set_debug_register(int index, uint32_t value) {
  if (index == 16) {
    jit_->SetCpsr(value);
  } else {
    jit_->Regs()[static_cast<size_t>(index)] = value;
  }
}

// The breakpoints are in the translated code: the code at one that came or went
// is translated again. The watched pages are left out of the table.
void DynarmicCpu::debug_points_changed() {
  std::vector<uint32_t> now;
  if (session_) now = session_->breakpoints();
  std::sort(now.begin(), now.end());
  std::vector<uint32_t> changed;
  std::set_symmetric_difference(now.begin(), now.end(), placedBreakpoints_.begin(), placedBreakpoints_.end(),
                                std::back_inserter(changed));
  for (uint32_t address : changed) jit_->InvalidateCacheRange(address, 4);
  placedBreakpoints_ = std::move(now);
  map_pages();
}

void DynarmicCpu::debug_attach(DebugHooks* session) {
  session_ = session;
  debug_points_changed();
}

// One instruction; false when the run stopped (the board ended it, an exception).
// A breakpoint at pc stops before it, as the other CPU's hook does.
bool DynarmicCpu::step_once() {
  uint32_t pc = jit_->Regs()[15];
  if (std::find(session_->breakpoints().begin(), session_->breakpoints().end(), pc) !=
      session_->breakpoints().end()) {
    session_->on_breakpoint(pc);
    return false;
  }
  stepping_ = true;
  jit_->Step();
  stepping_ = stepCharged_ = false;
  return !stop_;
}

CpuStop DynarmicCpu::debug_run(bool step) {
  if (step) {
    if (!interrupted_) step_once();
  } else {
    while (!stop_ && !interrupted_ && !session_->stop_requested()) {
      if (session_->watches().empty()) {
        jit_->Run();
      } else if (!step_once()) {
        break;
      }
      if (++slicesSincePoll_ >= kSlicesPerPoll) {
        slicesSincePoll_ = 0;
        session_->poll();
      }
    }
  }
  if (!stop_ && !interrupted_) stop_ = CpuStop{CpuStop::Kind::kPaused, jit_->Regs()[15], {}, 0, {}, {}};
  return take_stop();
}

uint32_t DynarmicDebug::read_register(int index) { return cpu_.debug_register(index); }
void DynarmicDebug::write_register(int index, uint32_t value) { cpu_.set_debug_register(index, value); }
void DynarmicDebug::points_changed() { cpu_.debug_points_changed(); }
void DynarmicDebug::code_changed(uint32_t address, uint32_t length) {
  cpu_.debug_code_changed(address, length);
}
void DynarmicDebug::attach(DebugHooks* session) { cpu_.debug_attach(session); }
CpuStop DynarmicDebug::run(bool step) { return cpu_.debug_run(step); }

}  // namespace

std::unique_ptr<ArmCpu> make_dynarmic_cpu(const CpuSetup& setup, CpuBus& bus, std::string* error) {
  auto cpu = std::make_unique<DynarmicCpu>(setup, bus);
  if (!cpu->open(error)) return nullptr;
  return cpu;
}

extern "C" [[gnu::visibility("default")]] ArmCpu* flashupd_make_cpu_v4(const CpuSetup* setup, CpuBus* bus,
                                                                       std::string* error) {
  return make_dynarmic_cpu(*setup, *bus, error).release();
}

}  // namespace emu
