/*
 * Checks how a run request becomes the settings of a simulated run: numbers are carried over or
 * converted, files are fetched through the request's reader, and a CPU is picked. An in-memory
 * reader replaces the disk and logs each read, so the tests can tell which files were opened and
 * in what order. No run is started; only the prepared result is compared.
 */
#include "runs/prepare_run.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "request_images.h"
#include "sim/board_layout.h"

namespace {

using flashupd::Bytes;

// Files from a table; a path not in it cannot be read.
class TableFiles final : public flashupd::FileReader {
 public:
  std::map<std::string, Bytes> files;
  // Mutable because read() is const in the interface. The path is logged before the lookup, so a
  // read that fails is recorded as well.
  mutable std::vector<std::string> read_paths;

  bool exists(const std::string& path) const override { return files.count(path) != 0; }
  uint64_t size(const std::string& path) const override { return at(path).size(); }
  Bytes read(const std::string& path, uint64_t, const std::string&) const override {
    read_paths.push_back(path);
    return at(path);
  }

 private:
  // Both size() and read() go through here, so a missing path fails with the same message in
  // either.
  const Bytes& at(const std::string& path) const {
    auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error(path + ": cannot read");
    return it->second;
  }
};

// The numbers differ from one another, so a value put in the wrong field would show. The time
// limit also changes unit: 2 seconds become 2,000,000,000 ns.
TEST(PrepareRun, TheBoardTakesTheRequestsNumbers) {
  flashupd::RunRequest r = runs_test::request_for(runs_test::arm_image());
  r.handover = 7;
  r.device_word = 0x22A8;
  r.maker_word = 0x0004;
  r.max_sim_seconds = 2;
  r.status_passes = 3;
  r.seed = 9;
  r.power_cut_at_ns = 1234;
  r.cpu_mhz = 200;
  const flashupd::PreparedRun run = flashupd::prepare_run(r);
  EXPECT_EQ(run.sim.handover, 7u);
  EXPECT_EQ(run.sim.deviceWord, 0x22A8);
  EXPECT_EQ(run.sim.makerWord, 0x0004);
  EXPECT_EQ(run.sim.budgetNs, 2'000'000'000u);
  EXPECT_EQ(run.sim.statusLoopChanges, 3u);
  EXPECT_EQ(run.sim.seed, 9u);
  EXPECT_EQ(run.sim.powerCutAtNs, 1234u);
  EXPECT_EQ(run.sim.image, runs_test::arm_image());
  EXPECT_FALSE(run.sim.flash);
  EXPECT_EQ(run.engine, sim::Engine::kArm);
  EXPECT_EQ(run.cpu, emu::CpuKind::kDynarmic);
  EXPECT_EQ(run.cpu_mhz, 200u);
}

TEST(PrepareRun, FilesAreReadThroughTheReaderAndAMissingFlashIsErased) {
  TableFiles files;
  files.files["update.elf"] = runs_test::arm_image();
  files.files["up.elf"] = runs_test::arm_image();
  flashupd::RunRequest r;
  // The request holds a plain pointer, so the reader has to outlive it.
  r.files = &files;
  r.image = {"update.elf", std::nullopt};
  // This path is left out of the table on purpose. The run must come back without a flash image
  // instead of failing, and the log below proves that no read of it was tried.
  r.flash = {{"new-flash.bin", std::nullopt}};
  r.updater = {{"up.elf", std::nullopt}};
  const flashupd::PreparedRun run = flashupd::prepare_run(r);
  EXPECT_EQ(run.sim.image, runs_test::arm_image());
  EXPECT_EQ(run.updater, runs_test::arm_image());
  EXPECT_FALSE(run.sim.flash);
  EXPECT_EQ(files.read_paths, (std::vector<std::string>{"update.elf", "up.elf"}));
}

TEST(PrepareRun, TheReadersRefusalPassesThrough) {
  TableFiles files;
  flashupd::RunRequest r;
  r.files = &files;
  r.image = {"gone.elf", std::nullopt};
  // The inner catch checks the message and then throws again, so that the outer macro still sees
  // the exception and its type.
  EXPECT_THROW(
      {
        try {
          flashupd::prepare_run(r);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "gone.elf: cannot read");
          throw;
        }
      },
      std::runtime_error);
}

// Both CPUs take the debugger: the one asked for, else the default.
TEST(PrepareRun, TheDebuggerRunsOnTheCpuAskedFor) {
  struct Case {
    std::optional<emu::CpuKind> asked;
    emu::CpuKind runs;
  };
  for (const Case& c :
       {Case{std::nullopt, emu::CpuKind::kDynarmic}, Case{emu::CpuKind::kUnicorn, emu::CpuKind::kUnicorn},
        Case{emu::CpuKind::kDynarmic, emu::CpuKind::kDynarmic}}) {
    // A new request for each case, so nothing set for one CPU carries over to the next.
    flashupd::RunRequest r = runs_test::request_for(runs_test::arm_image());
    r.gdb = "127.0.0.1:0";
    r.cpu = c.asked;
    const flashupd::PreparedRun run = flashupd::prepare_run(r);
    EXPECT_EQ(run.cpu, c.runs) << (c.asked ? emu::cpu_name(*c.asked) : "no CPU asked for");
    EXPECT_EQ(run.gdb, "127.0.0.1:0");
  }
}

}  // namespace
