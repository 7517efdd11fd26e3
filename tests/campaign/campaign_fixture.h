// Where the campaign tests start, without the program: an older image's flash (the
// image run once on the host engine) and a newer image that changes every region,
// packed by the image room with the updater's code as pack packs them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "campaign/sweep_campaign.h"
#include "image_file/pack.h"
#include "runs/execute_run.h"
#include "runs/prepare_run.h"
#include "runs/run_exit_status.h"

namespace campaign_test {

using flashupd::Bytes;

// A directory of the test's own, removed with it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "flashupd-campaign-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline Bytes pattern(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image of payloads of these sizes, with the updater of the board build.
inline Bytes packed_image(const ScratchDir& dir, const std::string& name, size_t uboot, size_t linuxKernel,
                          size_t rom, size_t fpga, size_t boot) {
  flashupd::PackOptions o;
  o.out = dir.path(name);
  o.uboot = dir.path(name + ".uboot");
  o.linux_kernel = dir.path(name + ".linux");
  o.rom = dir.path(name + ".rom");
  o.fpga = dir.path(name + ".fpga");
  o.boot = dir.path(name + ".boot");
  write_bytes(o.uboot, pattern(uboot, 1));
  write_bytes(o.linux_kernel, pattern(linuxKernel, 2));
  write_bytes(o.rom, pattern(rom, 3));
  write_bytes(o.fpga, pattern(fpga, 4));
  write_bytes(o.boot, pattern(boot, 5));
  const int fd = ::open(o.out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + o.out);
  flashupd::write_update_image(o, flashupd::pack_time_stamp(), FLASHUPD_UPDATER_ELF, fd);
  ::close(fd);
  return read_bytes(o.out);
}

class CampaignFixture : public ::testing::Test {
 protected:
  ScratchDir dir;
  Bytes image;
  Bytes oldFlash;

  void SetUp() override {
    flashupd::RunRequest old;
    old.image = {"old.elf", packed_image(dir, "old.elf", 0x1000, 0x2000, 0x3000, 0x800, 0x801)};
    old.engine = sim::Engine::kHost;
    const sim::RunResult r = flashupd::execute_run(flashupd::prepare_run(old));
    ASSERT_EQ(flashupd::exit_status(r.outcome), 0) << sim::outcome_name(r.outcome);
    oldFlash = r.flash;
    image = packed_image(dir, "update.elf", 0x1800, 0x2400, 0x3000, 0x900, 0xA01);
  }

  // The campaign's base: the clean run of the image on the old flash.
  flashupd::SweepBase base(sim::Engine engine, std::optional<uint64_t> cpuMhz = {}) const {
    flashupd::RunRequest r;
    r.image = {"update.elf", image};
    r.flash = flashupd::RunInput{"old.bin", oldFlash};
    r.engine = engine;
    r.cpu_mhz = cpuMhz;
    flashupd::PreparedRun run = flashupd::prepare_run(r);
    run.sim.keepEvents = false;
    return flashupd::clean_run(std::move(run));
  }
};

}  // namespace campaign_test
