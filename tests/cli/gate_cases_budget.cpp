#include <gtest/gtest.h>

#include "gate_cases.h"

namespace clitest {

namespace {

// An old flash at the datasheet's maxima takes 15 s a sector erase, and a status read
// of a busy erase moves the clock on to its end: the run must still stop at the
// budget, on either engine, and say so.
void stops_at_the_budget(const ScratchDir& dir) {
  const std::string image = dir.path("update.elf"), old = dir.path("old.bin");
  ASSERT_EQ(old_flash_and_new_image(dir, old, image).status, 0);
  for (const char* engine : {"host", "arm"}) {
    SCOPED_TRACE(engine);
    Outcome r = flashupd({"run", image, "--engine", engine, "--flash", old, "--flash-out",
                          dir.path(std::string(engine) + ".bin"), "--flash-timing", "max",
                          "--max-sim-seconds", "10", "--json"});
    ASSERT_EQ(r.status, 3) << r.err;
    nlohmann::json j = parse_json(r.out);
    EXPECT_EQ(j["outcome"], "timeout");
    EXPECT_EQ(j["sim_time_ns"], 10'000'000'000ull);
  }
}

}  // namespace

std::vector<GateCase> budget_gate_cases() {
  return {
      {"max_sim_seconds_stops_at_the_budget",
       "--max-sim-seconds 10 with --flash-timing max over an old flash stopped at 15.34 s: a status read "
       "jumped to "
       "the erase's end",
       stops_at_the_budget},
  };
}

}  // namespace clitest
