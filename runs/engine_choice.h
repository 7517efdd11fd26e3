// Which engine runs the updater, and why, in words for the user.
#pragma once

#include <optional>
#include <string>

#include "sim/elf_program.h"
#include "sim/engine.h"

namespace flashupd {

struct EngineChoice {
  sim::Engine engine = sim::Engine::kHost;
  std::string reason;
};

// The engine asked for, or else the one the code given calls for: the ARM engine
// for the ARM code of an updater ELF or of the image, the host engine's built-in
// updater otherwise. Throws RunRefusal (kEngine) for the ARM engine without ARM
// code; image_path names the image in it.
EngineChoice choose_engine(std::optional<sim::Engine> asked, bool updater, const sim::ProgramReading& image,
                           const std::string& image_path);

}  // namespace flashupd
