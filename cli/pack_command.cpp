#include "cli/pack_command.h"

#include <ostream>
#include <utility>

#include "base/cli_error.h"
#include "base/json_out.h"
#include "cli/output_set.h"
#include "cli/stop_signals.h"

namespace flashupd {

void pack_image(const PackOptions& o, std::ostream& report) {
  const uint32_t stamp = pack_time_stamp();
  if (o.no_updater && !o.updater.empty()) throw CliError("--updater and --no-updater exclude each other");
  std::string updater_path = o.updater;
  if (updater_path.empty() && !o.no_updater) {
    updater_path = default_updater_elf();
    if (updater_path.empty()) {
      std::string places;
      for (const std::string& place : default_updater_places())
        places += (places.empty() ? "" : ", ") + place;
      // An image without code would run on no board: it is built only when asked for.
      throw CliError("no updater code for the image: the updater that comes with flashupd is not there (" +
                     places + "); give --updater ELF, or --no-updater for an image without code");
    }
  }
  // The image may not land on a payload, and its place must take a new file, before anything is read.
  OutputSet outputs;
  for (auto [label, path] : {std::pair{"--uboot", &o.uboot},
                             {"--linux", &o.linux_kernel},
                             {"--rom", &o.rom},
                             {"--fpga", &o.fpga},
                             {"--boot", &o.boot},
                             {"--info", &o.info}})
    outputs.add_input(label, *path);
  outputs.add_input("--updater", updater_path);
  Output& image = outputs.add("-o", o.out);
  outputs.prepare();

  const PackedImage packed = write_update_image(o, stamp, updater_path, image.descriptor());
  commit_unless_stopped(outputs);
  report << escaped_text(o.out) << ": update image, "
         << (packed.has_code ? "updater from " + escaped_text(updater_path)
                             : "no updater code (a board will not start it)")
         << ", " << packed.section_headers << " section headers, " << packed.size << " bytes\n";
}

}  // namespace flashupd
