// The emulated ARM926 behind the ARM engine. The engine owns the board, the loader's
// work and what a stop means for the run; a CPU only executes the updater's code on
// the board's RAM and hands every other access to the engine's bus. Each CPU keeps
// its state in its own object: several runs may go on side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/fault_pc.h"
#include "sim/ram_block.h"

namespace emu {

class DebugCpu;
struct BlockCoverage;

// The engine's side of the CPU: device accesses, and time for executed instructions.
class CpuBus {
 public:
  // Accesses outside RAM, widths 8, 16 or 32. The board answers or refuses them;
  // a refusal ends the run, and the engine then halts the CPU.
  virtual uint32_t read(unsigned width, uint32_t address) = 0;
  virtual void write(unsigned width, uint32_t address, uint32_t value) = 0;
  // Code fetched where no RAM is.
  virtual void fetch_fault(uint32_t address) = 0;
  // Instructions executed since the last call, in blocks the CPU enters (or in the
  // slices it runs), when the setup asks for them.
  virtual void executed(uint64_t instructions, uint64_t blocks) = 0;

 protected:
  ~CpuBus() = default;
};

enum class CpuException : uint8_t {
  kUndefined,          // also every instruction the ARM926 does not have
  kSoftwareInterrupt,  // svc
  kPrefetchAbort,
  kDataAbort,
  kBreakpoint,     // bkpt
  kUnpredictable,  // an encoding whose effect the architecture leaves open
  kOther,
};

// Why the CPU came back from run().
struct CpuStop {
  enum class Kind : uint8_t {
    kHalted,       // halt() was called: the board ended the run
    kStopAddress,  // pc reached one of the setup's stop addresses, which did not run
    kException,    // the instruction at pc raised an exception
    kEmulator,     // the emulator gave up; text says why
    kPaused,       // a debugger's stop or the end of its step: the run goes on when resumed
    kInterrupted,  // interrupt() was called
  };
  Kind kind = Kind::kHalted;
  uint32_t pc = 0;
  CpuException exception = CpuException::kOther;
  int exceptionNumber = 0;  // the emulator's own number, for kOther
  // With kHalted from inside a bus access: the instruction that made the access.
  std::optional<uint32_t> accessPc;
  std::string text;
};

// A bus region that a device answers.
struct DeviceSpan {
  uint32_t base = 0;
  uint32_t size = 0;
};

struct CpuSetup {
  uint8_t* ram = nullptr;  // the board's RAM at address 0; it never moves during a run
  uint32_t ramSize = 0;
  // The RAM block reaches over the whole bus (sim::RamBlock::Reach::kBusWindow):
  // everything past the RAM, to 4 GiB from its start, faults.
  bool ramIsBusWindow = false;
  std::vector<DeviceSpan> devices;  // in address order
  // The updater's own writable RAM, which holds no code (empty when base == end).
  uint32_t writableBase = 0;
  uint32_t writableEnd = 0;
  // The updater's code (empty when base == end): a CPU that keeps its translations
  // for another run keeps them while these bytes stay the same.
  uint32_t codeBase = 0;
  uint32_t codeEnd = 0;
  // A page that holds no code: every instruction in it is undefined.
  uint32_t trapPage = 0;
  // Addresses where the CPU stops before the instruction runs (the return into
  // the trap page, the updater's endless waits).
  std::vector<uint32_t> stopAddresses;
  // CpuBus::executed is called only when this is set: it costs a call per block
  // (Unicorn) or per device access and run slice (dynarmic).
  bool countInstructions = false;
  // Translated blocks entered are counted here, for line coverage (null: not counted).
  BlockCoverage* coverage = nullptr;
  // A debugger will attach: the CPU makes its debugger() side ready.
  bool debug = false;
};

class ArmCpu {
 public:
  virtual ~ArmCpu() = default;
  virtual const char* name() const = 0;
  // Takes the setup of another run, as a CPU just made would; false when this CPU
  // cannot (then make a new one). The registers are then as at reset.
  virtual bool reuse(const CpuSetup&, CpuBus&) { return false; }

  virtual void set_registers(const CpuRegisters& regs) = 0;
  virtual CpuRegisters registers() = 0;
  // Runs from the registers' pc until a stop.
  virtual CpuStop run() = 0;
  // From inside a bus access or CpuBus::executed: the CPU stops before any further
  // access reaches the bus, and run() returns kHalted.
  virtual void halt() = 0;
  // From any thread, also while run() runs code that never reaches the bus: the
  // CPU stops soon after, between two instructions, and run() returns
  // kInterrupted. A call while the CPU is not running may be lost.
  virtual void interrupt() = 0;
  // With CpuSetup::debug: the debugger's side of this CPU; null when it has none.
  virtual DebugCpu* debugger() { return nullptr; }
};

enum class CpuKind : uint8_t { kDynarmic, kUnicorn };

const char* cpu_name(CpuKind kind);  // "dynarmic", "unicorn"
std::optional<CpuKind> parse_cpu(const std::string& name);

// Each CPU lives in a module of its own, loaded on first use: a run on the host
// engine loads neither emulator. Null with error set when the module cannot be
// loaded or the emulator cannot be set up.
std::unique_ptr<ArmCpu> make_cpu(CpuKind kind, const CpuSetup& setup, CpuBus& bus, std::string* error);
// Loads the CPU's module ahead of the first run; false with error set when it cannot.
bool load_cpu(CpuKind kind, std::string* error);

// The modules are looked for beside the program, in <its directory>/../lib/flashupd:
// <prefix>/lib/flashupd as installed, and the build tree's lib/flashupd for
// flashupd and the benchmarks, which lie one level down in the tree. A program of
// the build tree that lies deeper (a test) adds the tree's directory here, before
// its first run; it is searched after the program's own. flashupd adds none, so an
// installed copy loads only what was installed beside it.
void add_cpu_module_directory(const std::string& directory);

// Keeps the CPU of a finished run for the next run made with this pool, so that
// many runs in one thread (a sweep, a benchmark) set up the recompiler once and
// keep its translations while the updater's code stays the same. One pool serves
// one thread at a time.
class CpuPool {
 public:
  // The board RAM for the pool's runs, one at a time: a recompiler that took the
  // RAM as its bus keeps it, so the next run's board must have the same block.
  sim::RamBlock& ram();

  // A kept CPU of that kind that takes the setup, or a new one.
  std::unique_ptr<ArmCpu> take(CpuKind kind, const CpuSetup& setup, CpuBus& bus, std::string* error);
  // Keeps the CPU for the next take(); it must not run until then.
  void give_back(CpuKind kind, std::unique_ptr<ArmCpu> cpu);

 private:
  std::unique_ptr<sim::RamBlock> ram_;  // before the CPUs, which may hold it
  std::unique_ptr<ArmCpu> kept_[2];
};

// What a CPU module exports; the name carries the version of this interface.
using MakeCpuFunction = ArmCpu* (*)(const CpuSetup* setup, CpuBus* bus, std::string* error);
inline constexpr const char* kMakeCpuSymbol = "flashupd_make_cpu_v4";

}  // namespace emu
