/*
 * Converts engines to names and back; parsing is case-sensitive and gives nullopt for other text.
 */
#include "sim/engine.h"

namespace sim {

const char* engine_name(Engine engine) { return engine == Engine::kArm ? "arm" : "host"; }

std::optional<Engine> parse_engine(std::string_view name) {
  if (name == "host") return Engine::kHost;
  if (name == "arm") return Engine::kArm;
  return std::nullopt;
}

}  // namespace sim
