#include "cli/inspect.h"

#include <algorithm>
#include <ostream>

#include "base/cli_error.h"
#include "base/numbers.h"
#include "cli/inspect_print.h"
#include "cli/run_command.h"
#include "cli/run_request_reading.h"
#include "image_file/inspect_flash.h"
#include "image_file/inspect_image.h"
#include "runs/image_dry_run.h"
#include "sim/board.h"
#include "sim/board_layout.h"

namespace flashupd {

namespace {

bool elf_magic(const Bytes& file) {
  return file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

// The updater itself decides: it runs on the host engine, on an erased flash or
// the given one, with no faults, exactly as `run --engine host` would run it.
// *problem: why the update would not complete, when its outcome says so.
Json dry_run(const std::string& path, const Bytes& file, const std::string& flash,
             const std::string& load_address, const Json& elf, std::string* problem) {
  const bool loader_refuses = elf.contains("loader_refusal");
  RunCommandOptions o;
  o.image = path;
  o.image_bytes = file;
  // An image the loader refuses never reaches the flash: the flash file cannot
  // stand before that refusal.
  o.flash = loader_refuses ? "" : flash;
  o.load_address = load_address;
  o.engine = sim::Engine::kHost;
  // Bad input gets no verdict: run refuses it the same way.
  try {
    return dry_run_verdict(run_request(o), flash, elf, problem);
  } catch (const RunRefusal& e) {
    if (!loader_refuses) throw;
    return refused_verdict(flash, refusal_text(e));
  } catch (const CliError& e) {
    if (!loader_refuses) throw;
    return refused_verdict(flash, e.what());
  }
}

}  // namespace

Json inspect_report(const std::string& path, const Bytes& file, const std::string& flash,
                    const std::string& load_address) {
  if (!elf_magic(file) && file.size() == sim::layout::kFlashSize) return flash_report(path, file);
  return image_report(path, file, [&](const Json& elf, std::string* problem) {
    return dry_run(path, file, flash, load_address, elf, problem);
  });
}

void print_inspect_report(const Json& report, std::ostream& out) {
  if (report["kind"] == "flash-dump")
    print_flash_report(report, out);
  else
    print_image_report(report, out);
  const Json& problems = report["problems"];
  if (problems.empty()) return;
  out << "\nProblems (exit status " << kInspectProblems << ")\n";
  for (const Json& p : problems) out << "  problem: " << escaped_text(p.get<std::string>()) << "\n";
}

int inspect_status(const Json& report) {
  return report["problems"].empty() ? kInspectSound : kInspectProblems;
}

int inspect_file(const std::string& path, const std::string& flash, const std::string& load_address,
                 bool json, std::ostream& out) {
  uint64_t load = parse_number("--load-address", load_address, 0xFFFFFFFF);
  // The larger of the two things it may be: an image as the loader places it, or a dump.
  uint64_t ram_above = load < sim::Board::kRamSize ? sim::Board::kRamSize - load : 0;
  Bytes file = read_input(path, std::max<uint64_t>(ram_above, sim::layout::kFlashSize),
                          "an update image or a flash dump can be");
  if (!flash.empty() && !file_exists(flash)) throw CliError(flash + ": cannot read: no such file");
  Json report = inspect_report(path, file, flash, load_address);
  if (json)
    out << json_text(report, true);
  else
    print_inspect_report(report, out);
  return inspect_status(report);
}

}  // namespace flashupd
