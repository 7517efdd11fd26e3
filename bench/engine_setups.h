// The demo update (the road image on an erased flash, back to the loader at the
// end) as each engine runs it, for the benchmarks that set them side by side.
#pragma once

#include <chrono>
#include <string>

#include "emu/arm_engine.h"
#include "sim/host_engine.h"
#include "sim/run.h"
#include "update_image.h"
#include "updater_elf.h"

namespace bench {

enum class Engine { kHost, kDynarmic, kUnicorn };

inline const char* engine_name(Engine e) {
  return e == Engine::kHost ? "host" : e == Engine::kDynarmic ? "arm/dynarmic" : "arm/unicorn";
}

// The image carries the cross-built updater, which only the ARM engine runs.
inline sim::RunOptions demo_update() {
  test_support::UpdateImage image = test_support::road_image();
  if (emu_test::updater_elf()) emu_test::carry_updater(image, *emu_test::updater_elf());
  sim::RunOptions options;
  options.image = image.build();
  options.handover = 1;
  return options;
}

inline sim::RunResult run_on(Engine engine, const sim::RunOptions& options, emu::ArmOptions arm = {},
                             emu::ArmStats* stats = nullptr) {
  if (engine == Engine::kHost) return sim::run_host(options);
  arm.cpu = engine == Engine::kDynarmic ? emu::CpuKind::kDynarmic : emu::CpuKind::kUnicorn;
  return emu::run_arm(options, arm, stats);
}

inline bool update_completed(const sim::RunResult& r) {
  return r.outcome == sim::Outcome::kReturned && r.console.find("CODE OK") != std::string::npos;
}

// Wall time of one call, in milliseconds.
template <typename F>
double milliseconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
