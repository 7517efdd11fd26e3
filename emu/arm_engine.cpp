#include "emu/arm_engine.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "emu/arm_cpu.h"
#include "emu/arm_debug.h"
#include "emu/gdb_server.h"
#include "emu/program_layout.h"
#include "emu/stop_watcher.h"
#include "sim/board.h"
#include "sim/elf_program.h"
#include "sim/loader.h"
#include "sim/text_format.h"

namespace emu {

namespace {

constexpr uint32_t kPageSize = 0x1000;

using sim::hex32;

// kOther has no name of its own; handle_stop reports it with the emulator's number instead.
const char* exception_name(CpuException exception) {
  switch (exception) {
    case CpuException::kUndefined:
      return "undefined instruction";
    case CpuException::kSoftwareInterrupt:
      return "software interrupt";
    case CpuException::kPrefetchAbort:
      return "prefetch abort";
    case CpuException::kDataAbort:
      return "data abort";
    case CpuException::kBreakpoint:
      return "breakpoint";
    case CpuException::kUnpredictable:
      return "unpredictable instruction";
    case CpuException::kOther:
      break;
  }
  return "CPU exception";
}

// One run: the board, the loader's work, and what each stop of the CPU means.
class ArmRun final : public CpuBus {
 public:
  // The RAM reaches over the whole bus, so that the recompiler takes RAM accesses
  // at host speed and traps the others; a pool keeps it with its CPU.
  ArmRun(const sim::RunOptions& options, const ArmOptions& arm)
      : options_(options),
        arm_(arm),
        ownRam_(arm.pool ? nullptr
                         : std::make_unique<sim::RamBlock>(sim::Board::kRamSize,
                                                           sim::RamBlock::Reach::kBusWindow)),
        board_(options, arm.pool ? &arm.pool->ram() : ownRam_.get()) {}

  sim::RunResult run(ArmStats* stats);

  uint32_t read(unsigned width, uint32_t address) override { return board_.read(width, address); }
  void write(unsigned width, uint32_t address, uint32_t value) override {
    board_.write(width, address, value);
  }
  // The address fetched is itself the pc, so the message can name both without asking the CPU.
  void fetch_fault(uint32_t address) override {
    board_.end_run(sim::Outcome::kBusError, "fetch32 at " + hex32(address) + ", pc " + hex32(address));
  }
  void executed(uint64_t instructions, uint64_t blocks) override;

 private:
  void execute(uint32_t image);
  void debug_session();
  void handle_stop(const CpuStop& stop);
  std::string register_dump();
  void firmware_fault(const std::string& what, uint32_t pc);

  // Both are references to the caller's objects, which must outlive the run.
  const sim::RunOptions& options_;
  const ArmOptions& arm_;
  // Declared before the board, which is given a pointer to it, so that it is made first and
  // destroyed last. Null when a pool supplies the RAM.
  std::unique_ptr<sim::RamBlock> ownRam_;
  sim::Board board_;
  std::unique_ptr<ArmCpu> cpu_;
  std::optional<uint32_t> accessPc_;  // a stop inside a bus access: the instruction that made it

  uint64_t instructions_ = 0;
  uint64_t blocks_ = 0;
  uint64_t nsPerInstruction32_ = 0;  // 32.32 fixed point, from the CPU clock
  uint64_t pendingNs32_ = 0;         // the fraction of a nanosecond not yet on the clock
  uint64_t cpuNs_ = 0;               // put on the clock for instructions
};

void ArmRun::executed(uint64_t instructions, uint64_t blocks) {
  blocks_ += blocks;
  instructions_ += instructions;
  if (nsPerInstruction32_ != 0) {
    pendingNs32_ += instructions * nsPerInstruction32_;
    cpuNs_ += pendingNs32_ >> 32;
    board_.clock().advance(pendingNs32_ >> 32);
    pendingNs32_ &= 0xFFFFFFFFu;
    board_.check_deadline();
  }
}

// Leaves out r15, because firmware_fault puts the pc of the stop in front. Needs a CPU, so it
// cannot serve a failure to make one.
std::string ArmRun::register_dump() {
  CpuRegisters regs = cpu_->registers();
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
  CpuRegisters regs;
  regs.r[0] = image;
  regs.r[13] = kStackTop;
  regs.r[14] = kReturnTrap;
  regs.r[15] = kEntryAddress;
  cpu_->set_registers(regs);
  board_.set_stop_handler([this] { cpu_->halt(); });

  if (arm_.gdbConnect) debug_session();
  // The board sees the stop flag as time passes; code that takes none is watched.
  StopWatcher watcher(arm_.gdbConnect ? nullptr : options_.stop, [this] { cpu_->interrupt(); });
  if (!board_.ended()) handle_stop(cpu_->run());
}

// The debugger drives the run until it lets go or the run ends; what is left of
// the run then goes on without its hooks.
void ArmRun::debug_session() {
  DebugCpu* cpu = cpu_->debugger();
  if (!cpu) {
    board_.end_run(sim::Outcome::kFirmwareFault,
                   std::string("the ") + cpu_->name() + " CPU takes no debugger");
    return;
  }
  DebugSession session(
      board_, *cpu, [this](const CpuStop& stop) { handle_stop(stop); }, arm_.gdbExitStatus);
  cpu->attach(&session);
  int socket = arm_.gdbConnect();
  if (socket >= 0) {
    GdbServer server(socket, session, arm_.gdbLog, options_.stop);
    server.serve();
  }
  cpu->attach(nullptr);
  // A stop that came while the run waited for the debugger ends it here, before
  // the updater runs on.
  if (options_.stop && options_.stop->load() && !board_.ended()) board_.end_run(sim::Outcome::kInterrupted);
}

// What a stop of the CPU means for the run.
void ArmRun::handle_stop(const CpuStop& stop) {
  if (board_.ended()) {
    if (!accessPc_) accessPc_ = stop.accessPc;
    return;
  }
  switch (stop.kind) {
    case CpuStop::Kind::kPaused:
      break;
    case CpuStop::Kind::kStopAddress:
      if (stop.pc == kReturnTrap) {
        board_.returned(static_cast<int32_t>(cpu_->registers().r[0]));
      } else {
        board_.end_run(sim::Outcome::kWaitForever, "endless loop at pc " + hex32(stop.pc));
      }
      break;
    case CpuStop::Kind::kException:
      if (stop.exception == CpuException::kOther) {
        firmware_fault("CPU exception " + std::to_string(stop.exceptionNumber), stop.pc);
      } else {
        firmware_fault(exception_name(stop.exception), stop.pc);
      }
      break;
    case CpuStop::Kind::kEmulator:
      firmware_fault(stop.text, stop.pc);
      break;
    case CpuStop::Kind::kHalted:
      firmware_fault("emulator stopped without cause", stop.pc);
      break;
    case CpuStop::Kind::kInterrupted:
      board_.end_run(sim::Outcome::kInterrupted);
      break;
  }
}

sim::RunResult ArmRun::run(ArmStats* stats) {
  // The board's loader places the image and its own segments; an updater given
  // on its own goes over them.
  uint32_t image = board_.load();
  uint8_t* ram = board_.ram().data();
  uint32_t ramSize = static_cast<uint32_t>(board_.ram().size());
  CpuSetup setup;
  setup.ram = ram;
  setup.ramSize = ramSize;
  setup.ramIsBusWindow = board_.ram().reach() == sim::RamBlock::Reach::kBusWindow;
  for (const sim::DeviceRegion& region : sim::Board::device_regions())
    setup.devices.push_back(DeviceSpan{region.base, region.size});
  setup.trapPage = kReturnTrap;
  setup.stopAddresses.push_back(kReturnTrap);
  sim::ProgramReading reading = sim::read_program(arm_.updater ? *arm_.updater : options_.image);
  if (arm_.updater && !reading.refusal.empty())
    throw std::invalid_argument("the updater: " + reading.refusal);
  std::optional<ElfProgram>& program = reading.program;
  if (program) {
    if (arm_.updater) {
      std::string covered =
          sim::placement_refusal(options_.image.size(), options_.loadAddress, &*program, "the updater's");
      if (!covered.empty()) throw std::invalid_argument(covered);
      sim::place_segments(*program, ram, ramSize);
    }
    for (uint32_t address : endless_loops(*program)) setup.stopAddresses.push_back(address);
    RamRange window = writable_ram(*program, kPageSize);
    setup.writableBase = window.base;
    setup.writableEnd = window.end;
    RamRange code = code_ram(*program, ramSize);
    setup.codeBase = code.base;
    setup.codeEnd = code.end;
  }
  StackWatch stack(ram, kStackTop, program ? &*program : nullptr);
  if (arm_.cpuHz != 0) nsPerInstruction32_ = (1'000'000'000ull << 32) / arm_.cpuHz;
  setup.countInstructions = arm_.cpuHz != 0 || arm_.countInstructions;
  setup.coverage = arm_.coverage;
  setup.debug = static_cast<bool>(arm_.gdbConnect);

  std::string error;
  cpu_ =
      arm_.pool ? arm_.pool->take(arm_.cpu, setup, *this, &error) : make_cpu(arm_.cpu, setup, *this, &error);
  if (cpu_) {
    execute(image);
    if (arm_.pool) {
      board_.set_stop_handler(nullptr);
      arm_.pool->give_back(arm_.cpu, std::move(cpu_));
    }
  } else {
    board_.end_run(sim::Outcome::kFirmwareFault, error);
  }

  if (stats) {
    stats->instructions = instructions_;
    stats->blocks = blocks_;
    stats->stackUsed = stack.used();
  }
  sim::RunResult result = board_.finish();
  result.engine = sim::Engine::kArm;
  result.cpuNs = std::min(cpuNs_, result.simTimeNs);
  if (result.outcome == sim::Outcome::kBusError && accessPc_) result.details += ", pc " + hex32(*accessPc_);
  return result;
}

}  // namespace

sim::RunResult run_arm(const sim::RunOptions& options) { return run_arm(options, ArmOptions{}); }

sim::RunResult run_arm(const sim::RunOptions& options, const ArmOptions& arm, ArmStats* stats) {
  ArmRun run(options, arm);
  return run.run(stats);
}

}  // namespace emu
