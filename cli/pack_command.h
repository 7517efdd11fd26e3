// flashupd pack: the image written through the output set, and its one line of report.
#pragma once

#include <iosfwd>

#include "image_file/pack.h"

namespace flashupd {

// Writes the image to options.out; throws CliError (status 2) on a refusal, leaving no file.
void pack_image(const PackOptions& options, std::ostream& report);

}  // namespace flashupd
