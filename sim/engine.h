// What runs the updater: the firmware compiled into the host program, or the
// cross-built updater on an emulated ARM926.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

enum class Engine : uint8_t { kHost, kArm };

const char* engine_name(Engine engine);  // "host", "arm"
std::optional<Engine> parse_engine(std::string_view name);

}  // namespace sim
