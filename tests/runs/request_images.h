// Inputs for the runs tests, as bytes: an image with ARM code, one without, and
// a request for either.
#pragma once

#include <string>

#include "runs/run_request.h"
#include "snippet_image.h"

namespace runs_test {

inline flashupd::Bytes arm_image() { return emu_test::snippet_image({emu_test::kBxLr}); }
inline const std::string kImageName = "update.elf";

// A request for the image, given as bytes: no file is read.
inline flashupd::RunRequest request_for(const flashupd::Bytes& image) {
  flashupd::RunRequest r;
  r.image = {kImageName, image};
  return r;
}

}  // namespace runs_test
