#include "runs/execute_run.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "emu/arm_engine.h"
#include "emu/gdb_listener.h"
#include "runs/run_refusal.h"
#include "sim/host_engine.h"

namespace flashupd {

namespace {

// The debugger's connection, closed when the run is over however it ends.
struct Debugger {
  std::unique_ptr<emu::GdbListener> listener;
  int connection = -1;
  ~Debugger() {
    if (connection >= 0) ::close(connection);
  }
};

void wait_for_debugger(const PreparedRun& run, const DebuggerSide& side, Debugger& debugger,
                       emu::ArmOptions& arm) {
  std::string error;
  debugger.listener = emu::GdbListener::open(run.gdb, &error);
  if (!debugger.listener) throw RunRefusal(RunField::kGdb, error);
  auto tell = [&side](const std::string& line) {
    if (side.tell) side.tell(line);
  };
  // Called when the run is ready, so that the debugger's first requests are answered at once. The
  // address is told first: the user (or a test that asked for port 0) needs it.
  arm.gdbConnect = [&debugger, &run, tell] {
    const std::string where = debugger.listener->address();
    if (debugger.listener->on_every_interface())
      tell("--gdb: warning: " + where +
           " listens on every interface: any host that reaches this one can control the run");
    tell("waiting for the debugger on " + where + " (target remote " + where + ")");
    std::string error;
    debugger.connection = debugger.listener->accept_one(run.sim.stop, &error);
    if (debugger.connection < 0 && !error.empty()) tell("--gdb: " + error);
    return debugger.connection;
  };
  arm.gdbLog = [tell](const std::string& line) { tell("gdb: " + line); };
  if (side.exit_status) arm.gdbExitStatus = side.exit_status;
}

sim::RunResult run_on_arm(const PreparedRun& run, const DebuggerSide& side) {
  emu::ArmOptions arm;
  arm.updater = run.updater;
  if (run.cpu) arm.cpu = *run.cpu;
  arm.cpuHz = run.cpu_mhz * 1'000'000;
  // The runs of a sweep or a fault matrix, thread by thread, set up the CPU once.
  thread_local emu::CpuPool pool;
  arm.pool = &pool;
  emu::BlockCoverage blocks;
  if (run.coverage) arm.coverage = &blocks;
  Debugger debugger;
  if (!run.gdb.empty()) wait_for_debugger(run, side, debugger, arm);
  sim::RunResult result = emu::run_arm(run.sim, arm);
  if (run.coverage) run.coverage->add(blocks);
  return result;
}

}  // namespace

sim::RunResult execute_run(const PreparedRun& run, const DebuggerSide& side) {
  try {
    if (run.engine == sim::Engine::kArm) return run_on_arm(run, side);
    return sim::run_host(run.sim);
  } catch (const std::invalid_argument& e) {
    // The loader could not place the image: nothing ran, nothing is written.
    throw RunRefusal(RunField::kBoard, std::string("the board cannot be given this image: ") + e.what());
  }
}

bool outcome_completes(sim::Outcome outcome) {
  return outcome == sim::Outcome::kReturned || outcome == sim::Outcome::kReset ||
         outcome == sim::Outcome::kStatusLoop;
}

}  // namespace flashupd
