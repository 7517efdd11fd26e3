/*
 * Finds, loads and hands out the emulated CPUs, which live in shared objects opened on demand. A
 * request passes from make_cpu through load_cpu to one record for its kind, which holds either the
 * factory function or an error text and is filled a single time. CpuPool stands in front: it
 * offers the new setup to a kept CPU and turns to make_cpu when that one declines.
 */
#include "emu/arm_cpu.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "sim/board.h"

namespace emu {

namespace {

std::vector<std::string>& added_directories() {
  static std::vector<std::string> dirs;
  return dirs;
}

// See add_cpu_module_directory: beside the program first, then what the program added.
std::vector<std::string> module_directories() {
  std::vector<std::string> dirs;
  char exe[4096];
  // readlink writes no terminating zero, so the path is built from the returned count; when it
  // fails, only the added directories are searched.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    dirs.push_back(path.substr(0, path.find_last_of('/')) + "/../lib/flashupd");
  }
  for (const std::string& dir : added_directories()) dirs.push_back(dir);
  return dirs;
}

struct Module {
  std::once_flag once;
  MakeCpuFunction make = nullptr;
  std::string error;
};

size_t index_of(CpuKind kind) { return kind == CpuKind::kDynarmic ? 0 : 1; }

Module& module_for(CpuKind kind) {
  static Module modules[2];
  Module& m = modules[index_of(kind)];
  // Runs once for each kind even when several threads ask together. A failure is kept like a
  // success: later calls get the same error without a new search, and directories added by then
  // change nothing for this kind.
  std::call_once(m.once, [&m, kind] {
    std::string file = std::string("libflashupd-cpu-") + cpu_name(kind) + ".so";
    std::string tried;
    for (const std::string& dir : module_directories()) {
      tried += (tried.empty() ? "" : ", ") + dir;
      std::string path = dir + "/" + file;
      // Only a file that cannot be read moves the search on; the first readable one decides, even
      // if it then fails to load.
      if (::access(path.c_str(), R_OK) != 0) continue;
      // Kept for the life of the process: its CPUs may be made at any time.
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        m.error = std::string("the ") + cpu_name(kind) + " CPU could not be loaded: " + ::dlerror();
        return;
      }
      m.make = reinterpret_cast<MakeCpuFunction>(::dlsym(handle, kMakeCpuSymbol));
      if (!m.make) m.error = path + ": not a CPU module of this version of flashupd";
      return;
    }
    m.error =
        std::string("the ") + cpu_name(kind) + " CPU is not installed (no " + file + " in " + tried + ")";
  });
  return m;
}

}  // namespace

const char* cpu_name(CpuKind kind) { return kind == CpuKind::kDynarmic ? "dynarmic" : "unicorn"; }

std::optional<CpuKind> parse_cpu(const std::string& name) {
  if (name == "dynarmic") return CpuKind::kDynarmic;
  if (name == "unicorn") return CpuKind::kUnicorn;
  return std::nullopt;
}

void add_cpu_module_directory(const std::string& directory) { added_directories().push_back(directory); }

bool load_cpu(CpuKind kind, std::string* error) {
  Module& m = module_for(kind);
  if (!m.make) *error = m.error;
  return m.make != nullptr;
}

std::unique_ptr<ArmCpu> make_cpu(CpuKind kind, const CpuSetup& setup, CpuBus& bus, std::string* error) {
  if (!load_cpu(kind, error)) return nullptr;
  return std::unique_ptr<ArmCpu>(module_for(kind).make(&setup, &bus, error));
}

std::unique_ptr<ArmCpu> CpuPool::take(CpuKind kind, const CpuSetup& setup, CpuBus& bus, std::string* error) {
  // Moving the CPU out empties the slot, so a second take of this kind before give_back makes a
  // new one.
  std::unique_ptr<ArmCpu> cpu = std::move(kept_[index_of(kind)]);
  if (cpu && cpu->reuse(setup, bus)) return cpu;
  cpu.reset();  // before a new one is made: its memory goes first
  return make_cpu(kind, setup, bus, error);
}

sim::RamBlock& CpuPool::ram() {
  if (!ram_) ram_ = std::make_unique<sim::RamBlock>(sim::Board::kRamSize, sim::RamBlock::Reach::kBusWindow);
  return *ram_;
}

// Destroys a CPU still kept for this kind.
void CpuPool::give_back(CpuKind kind, std::unique_ptr<ArmCpu> cpu) { kept_[index_of(kind)] = std::move(cpu); }

}  // namespace emu
