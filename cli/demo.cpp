#include "cli/demo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "base/cli_error.h"
#include "base/file_io.h"
#include "base/json_out.h"
#include "cli/output_set.h"
#include "cli/pack_command.h"
#include "cli/run_command.h"
#include "cli/stop_signals.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// Payload sizes of the road of one run: the sections as they stand in the image,
// so the data behind each 64-byte header is that much shorter; the boot payload
// is given as it goes into the boot region.
struct SamplePayload {
  const char* file;
  const char* what;
  uint32_t data_size;
};
constexpr SamplePayload kSamples[] = {
    {"uboot.bin", "sample boot loader", 0xE630 - kLegacyHeaderSize},
    {"linux.bin", "sample kernel", 0xE83A8 - kLegacyHeaderSize},
    {"rom.bin", "sample root file system", 0x155040 - kLegacyHeaderSize},
    {"fpga.bin", "sample FPGA configuration", 0xDFC0 - kLegacyHeaderSize},
    {"boot.bin", "sample first-stage boot program", 0x9194},
};

// Recognisable text, then bytes from a fixed generator: the same files every time.
Bytes sample_bytes(const SamplePayload& p, uint32_t seed) {
  Bytes b(p.data_size);
  size_t text = std::strlen(p.what);
  std::memcpy(b.data(), p.what, text < b.size() ? text : b.size());
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = text; i < b.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  return b;
}

// The files each run writes, named "run1" or "run2" and this.
struct RunFile {
  const char* suffix;
  std::string RunCommandOptions::*option;
};
const RunFile kRunFiles[] = {
    {"-console.log", &RunCommandOptions::console},
    {"-mirror.log", &RunCommandOptions::mirror},
    {"-trace.jsonl", &RunCommandOptions::trace},
    {"-report.html", &RunCommandOptions::report},
};
constexpr const char* kImage = "update.elf";
constexpr const char* kFlash = "flash.bin";

void make_directory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw CliError(dir + ": cannot make the directory: " + std::strerror(errno));
}

// Every file the demo writes is looked at before the first is written: none may
// be a directory, a device or the like, nor lead (by a link) to another of them.
void check_outputs(const std::string& dir) {
  OutputSet all;
  for (const SamplePayload& p : kSamples) all.add("demo", dir + "/" + p.file);
  for (const char* name : {kImage, kFlash}) all.add("demo", dir + "/" + name);
  for (int run = 1; run <= 2; ++run)
    for (const RunFile& f : kRunFiles) all.add("demo", dir + "/run" + std::to_string(run) + f.suffix);
  all.check();
}

bool left_alone(const sim::RunResult& r) {
  for (int s : r.erasedSectors)
    if (s <= 8) return false;
  for (int s : r.writtenSectors)
    if (s <= 8) return false;
  return true;
}

}  // namespace

int demo_command(const std::string& dir, std::ostream& out) {
  make_directory(dir);
  check_outputs(dir);
  PackOptions pack;
  pack.out = dir + "/" + kImage;
  std::string* paths[] = {&pack.uboot, &pack.linux_kernel, &pack.rom, &pack.fpga, &pack.boot};
  {
    OutputSet samples;
    uint32_t seed = 1;
    std::vector<Output*> files;
    for (const SamplePayload& p : kSamples) {
      *paths[&p - kSamples] = dir + "/" + p.file;
      files.push_back(&samples.add("demo", *paths[&p - kSamples]));
    }
    samples.prepare();
    for (const SamplePayload& p : kSamples) files[&p - kSamples]->write(sample_bytes(p, seed++));
    commit_unless_stopped(samples);
  }
  out << "== payloads and update image in " << escaped_text(dir) << "\n";
  pack_image(pack, out);

  std::string flash = dir + "/" + kFlash;
  sim::RunResult first, second;
  bool runs_ok = true;
  for (int run = 1; run <= 2; ++run) {
    out << "\n== run " << run << (run == 1 ? ": erased flash" : ": the flash the first run left") << "\n";
    RunCommandOptions o;
    o.image = pack.out;
    // The first run starts from an erased flash, whatever an earlier demo left.
    (run == 1 ? o.flash_out : o.flash) = flash;
    std::string prefix = dir + "/run" + std::to_string(run);
    for (const RunFile& f : kRunFiles) o.*f.option = prefix + f.suffix;
    int status = run_command(o, out, run == 1 ? &first : &second);
    // A stop signal or an output that could not be written ends the demo there.
    if (status == kExitUsage || status > 128) return status;
    runs_ok = runs_ok && status == 0;
  }
  bool alone = left_alone(second);
  bool same = second.flash.size() == sim::layout::kFlashSize &&
              first.flash.size() == sim::layout::kFlashSize &&
              std::memcmp(first.flash.data(), second.flash.data(), kCodeRegionStart) == 0;
  out << "\n== the second run " << (alone && same ? "left" : "did NOT leave")
      << " the FPGA sector (8) and the boot region (0 to 6) alone: sectors 0 to 8 "
      << (alone ? "neither erased nor written" : "touched") << ", their bytes "
      << (same ? "unchanged" : "changed") << "\n";
  out << "   results in " << escaped_text(dir)
      << ": update.elf, flash.bin, run1-console.log, run1-trace.jsonl, run1-report.html, "
      << "run2-console.log, run2-trace.jsonl, run2-report.html\n";
  return runs_ok && alone && same ? 0 : 1;
}

}  // namespace flashupd
