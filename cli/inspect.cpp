/*
 * Reads one file, tells from its bytes and length whether it is an update image or a flash dump,
 * has the matching builder fill a Json report, and writes that report as JSON or as text. The exit
 * status is taken from the report as well, after the output is written.
 */
#include "cli/inspect.h"

#include <algorithm>
#include <ostream>

#include "cli/cli_error.h"
#include "cli/inspect_flash.h"
#include "cli/inspect_image.h"
#include "sim/board.h"
#include "sim/board_layout.h"

namespace flashupd {

int inspect_file(const std::string& path, const std::string& flash, bool json, std::ostream& out) {
  // The larger of the two things it may be: an image as the loader places it, or a dump.
  uint64_t limit =
      std::max<uint64_t>(sim::Board::kRamSize - sim::RunOptions{}.loadAddress, sim::layout::kFlashSize);
  Bytes file = read_input(path, limit, "an update image or a flash dump can be");
  Json report;
  bool image = file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
  // Tested for a dump as well, though a dump's report makes no use of the path.
  if (!flash.empty() && !file_exists(flash)) throw CliError(flash + ": cannot read: no such file");
  if (image) {
    report = image_report(path, file, flash);
  } else if (file.size() == sim::layout::kFlashSize) {
    report = flash_report(path, file);
  } else {
    throw CliError(path + ": neither an update image (no ELF magic) nor a flash dump (" +
                   std::to_string(file.size()) + " bytes, a dump is exactly 4194304)");
  }
  if (json)
    out << json_text(report, true);
  else if (image)
    print_image_report(report, out);
  else
    print_flash_report(report, out);
  // A dump's report has no verdict, so image is tested first.
  if (image && !report["verdict"]["completes"].get<bool>()) return kInspectStops;
  return kInspectCompletes;
}

}  // namespace flashupd
