#include "cli/inspect.h"

#include <algorithm>
#include <ostream>

#include "base/cli_error.h"
#include "base/numbers.h"
#include "cli/image_dry_run.h"
#include "cli/inspect_print.h"
#include "image_file/inspect_flash.h"
#include "image_file/inspect_image.h"
#include "sim/board.h"
#include "sim/board_layout.h"

namespace flashupd {

namespace {

bool elf_magic(const Bytes& file) {
  return file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

}  // namespace

Json inspect_report(const std::string& path, const Bytes& file, const std::string& flash,
                    const std::string& load_address) {
  if (!elf_magic(file) && file.size() == sim::layout::kFlashSize) return flash_report(path, file);
  return image_report(path, file, [&](const Json& elf, std::string* problem) {
    return dry_run_verdict(path, file, flash, load_address, elf, problem);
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
