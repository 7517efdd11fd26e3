// Peak memory of one demo update on each engine, each in a process of its own
// (a child of the benchmark), so that one engine's peak does not hide another's.
// peak_MiB is the child's highest resident set; start_MiB what it held before the
// run with the engine's CPU module loaded (code of the libraries, mostly shared
// and clean pages); run_MiB the difference, what the run itself took.
//
// The resident set counts every shared library page in full, although those pages
// are shared with every other process that maps the library and cost the machine
// little. What a user's machine feels are the figures of /proc/PID/smaps_rollup
// after the run: pss_MiB, each page divided by the number of processes that map
// it, and private_dirty_MiB, the pages only this process holds and that cannot be
// dropped (the heap, the board, the CPU's tables and code cache, library pages
// written at relocation). Target: private_dirty_MiB under 32 on every engine.
// The rest splits what the child holds after the run (see Mappings); llvm_KiB and
// llvm_dirty_KiB are the part of the LLVM that libdynarmic links.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine_setups.h"

namespace {

using bench::Engine;

// A field of a /proc/self file of "Name: value kB" lines, in KiB.
double proc_kib(const char* file, const char* field) {
  std::ifstream in(file);
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stod(line.substr(n + 1));
  return 0;
}

// VmRSS now, VmHWM the peak.
double status_kib(const char* field) { return proc_kib("/proc/self/status", field); }

// What the process holds after the run, from /proc/self/smaps: anonymous pages
// (the heap, the board, the CPU's tables and code cache, and the library pages
// that relocation at load time wrote to), pages of files (the libraries' code,
// mostly shared and clean), and the part of both that LLVM takes; with the totals
// of smaps_rollup.
struct Mappings {
  double anonKib = 0, fileKib = 0, llvmKib = 0, llvmDirtyKib = 0;
  double rssKib = 0, pssKib = 0, privateDirtyKib = 0;
};

Mappings mappings_now() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  Mappings m;
  bool llvm = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      llvm = line.find("libLLVM") != std::string::npos;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    double kib = std::strtod(line.c_str() + colon + 1, nullptr);
    if (key == "Anonymous") m.anonKib += kib;
    if (key == "Rss") {
      m.fileKib += kib;  // less the anonymous part, below
      if (llvm) m.llvmKib += kib;
    }
    if (key == "Private_Dirty" && llvm) m.llvmDirtyKib += kib;
  }
  m.fileKib -= m.anonKib;
  m.rssKib = proc_kib("/proc/self/smaps_rollup", "Rss");
  m.pssKib = proc_kib("/proc/self/smaps_rollup", "Pss");
  m.privateDirtyKib = proc_kib("/proc/self/smaps_rollup", "Private_Dirty");
  return m;
}

struct Peak {
  double startKib = 0, peakKib = 0;
  Mappings after;
  int ok = 0;
};

Peak measure_in_child(Engine engine) {
  int fds[2];
  Peak peak;
  if (::pipe(fds) != 0) return peak;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    sim::RunOptions options = bench::demo_update();
    std::string error;
    if (engine != Engine::kHost)
      emu::load_cpu(engine == Engine::kDynarmic ? emu::CpuKind::kDynarmic : emu::CpuKind::kUnicorn, &error);
    Peak p;
    p.startKib = status_kib("VmRSS");
    sim::RunResult r = bench::run_on(engine, options);
    p.peakKib = status_kib("VmHWM");
    p.after = mappings_now();
    p.ok = bench::update_completed(r) ? 1 : 0;
    ssize_t written = ::write(fds[1], &p, sizeof p);
    ::_exit(written == sizeof p ? 0 : 1);
  }
  ::close(fds[1]);
  if (pid > 0) {
    if (::read(fds[0], &peak, sizeof peak) != sizeof peak) peak.ok = 0;
    ::waitpid(pid, nullptr, 0);
  }
  ::close(fds[0]);
  return peak;
}

void BM_PeakMemory(benchmark::State& state) {
  Engine engine = static_cast<Engine>(state.range(0));
  state.SetLabel(bench::engine_name(engine));
  if (engine != Engine::kHost && !emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  Peak peak;
  for (auto _ : state) peak = measure_in_child(engine);
  if (!peak.ok) {
    state.SkipWithError("the update did not complete in the child");
    return;
  }
  state.counters["peak_MiB"] = peak.peakKib / 1024;
  state.counters["start_MiB"] = peak.startKib / 1024;
  state.counters["run_MiB"] = (peak.peakKib - peak.startKib) / 1024;
  state.counters["rss_MiB"] = peak.after.rssKib / 1024;
  state.counters["pss_MiB"] = peak.after.pssKib / 1024;
  state.counters["private_dirty_MiB"] = peak.after.privateDirtyKib / 1024;
  state.counters["anon_MiB"] = peak.after.anonKib / 1024;
  state.counters["file_MiB"] = peak.after.fileKib / 1024;
  state.counters["llvm_KiB"] = peak.after.llvmKib;
  state.counters["llvm_dirty_KiB"] = peak.after.llvmDirtyKib;
}
BENCHMARK(BM_PeakMemory)->DenseRange(0, 2)->ArgName("engine")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
