// What a debugger costs a run: the road update on each CPU without a debugger,
// under a debugger that lets it run to its end, and under one that watches a
// RAM word the update never touches (the run then goes one instruction at a
// time, as a single-stepped stretch does). The debugger is a thread that speaks
// the remote protocol over a socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "emu/arm_engine.h"
#include "emu/gdb_server.h"
#include "engine_setups.h"
#include "sim/board.h"
#include "sim/run.h"
#include "update_image.h"
#include "updater_elf.h"

namespace {

// The next packet from the server, acknowledged.
std::string next_packet(int fd) {
  std::string reply;
  char c;
  int after = -1;  // characters of the checksum still to come
  while (after != 0 && read(fd, &c, 1) == 1) {
    if (reply.empty() && c == '+') continue;
    reply += c;
    if (after > 0) --after;
    if (c == '#' && after < 0) after = 2;
  }
  if (write(fd, "+", 1) != 1) return {};
  return reply;
}

// One packet and the reply to it; the text the server sends on the way (O) is passed over.
std::string ask(int fd, const std::string& data) {
  std::string packet = emu::GdbServer::frame(data);
  if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) return {};
  std::string reply = next_packet(fd);
  while (reply.rfind("$O", 0) == 0 && reply != "$OK#9a") reply = next_packet(fd);
  return reply;
}

// A word in RAM that the update does not touch: the middle of the 64 MiB.
constexpr uint32_t kUntouched = sim::Board::kRamSize / 2;

// Arg 0: 0 no debugger; 1 a debugger that continues; 2 one that watches a word
// first. Arg 1: the CPU, 0 dynarmic, 1 unicorn.
void BM_ArmUpdateDebugged(benchmark::State& state) {
  if (!emu_test::updater_elf()) {
    state.SkipWithError("no cross-built updater in this build");
    return;
  }
  sim::RunOptions options = bench::demo_update();
  sim::RunResult result;
  std::string last;
  for (auto _ : state) {
    emu::ArmOptions arm;
    arm.cpu = state.range(1) == 0 ? emu::CpuKind::kDynarmic : emu::CpuKind::kUnicorn;
    int fds[2] = {-1, -1};
    std::thread debugger;
    if (state.range(0) > 0) {
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
      }
      arm.gdbConnect = [&fds] { return fds[0]; };
      const bool watch = state.range(0) == 2;
      debugger = std::thread([fd = fds[1], watch, &last] {
        char address[16];
        std::snprintf(address, sizeof address, "%x", kUntouched);
        if (!watch || ask(fd, std::string("Z4,") + address + ",4") == "$OK#9a") last = ask(fd, "c");
        close(fd);
      });
    }
    result = emu::run_arm(options, arm);
    if (debugger.joinable()) debugger.join();
    if (fds[0] >= 0) close(fds[0]);
    benchmark::DoNotOptimize(result.flash.data());
  }
  if (result.outcome != sim::Outcome::kReturned) state.SkipWithError("the update did not complete");
  if (state.range(0) > 0 && last.rfind("$W", 0) != 0) state.SkipWithError("the debugger did not see the end");
}

BENCHMARK(BM_ArmUpdateDebugged)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"debugger", "unicorn"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
