#include "emu/dynarmic_cpu.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/exclusive_monitor.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "emu/arm926_cp15.h"
#include "emu/arm926_instructions.h"
#include "emu/block_coverage.h"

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
  config.fastmem_pointer = setup_.ram;
  config.recompile_on_fastmem_failure = true;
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
  config.enable_cycle_counting = by_blocks();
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
    return static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
  }
  if (is_stop_address(address) || !arm926_runs_arm(word)) return kArmUndefined;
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
  if (inCut_) {
    inCut_ = false;
    return kSliceInstructions;
  }
  blockStart_ = jit_->Regs()[15];
  blockInstructionBytes_ = (jit_->Cpsr() & kThumbBit) ? 2 : 4;
  blockOpen_ = true;
  if (!setup_.countInstructions) return kSliceInstructions;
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
  inCut_ = false;
  uint64_t cut = std::min(ticks, cutTicks_);
  ticks -= cut;
  cutTicks_ -= cut;
  if (ticks == 0) return;
  blockOpen_ = false;
  if (setup_.coverage) coverage_.enter(blockStart_, static_cast<uint32_t>(ticks) * blockInstructionBytes_);
  if (!setup_.countInstructions) return;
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
  inAccess_ = true;
  uint32_t value = bus_->read(width, address);
  inAccess_ = false;
  return value;
}

void DynarmicCpu::bus_write(unsigned width, uint32_t address, uint32_t value) {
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
  // them, after every slice as well.
  while (!stop_ && !interrupted_) jit_->Run();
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
