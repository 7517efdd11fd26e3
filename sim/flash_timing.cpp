/*
 * Supplies the flash timing for a run, either as a named preset or from JSON text. Both start from
 * the defaults in the struct: the presets move the limits and durations, while the parser
 * overwrites just the members given. The parser checks each value as it reads it, and how the
 * figures agree once all are in.
 */
#include "sim/flash_timing.h"

#include <nlohmann/json.hpp>

namespace sim {

FlashTiming FlashTiming::typical() {
  FlashTiming t;
  // The default limit of 200000 ns lies below the 300000 ns maximum, so without this a slow but
  // conforming word would raise DQ5.
  t.programLimitNs = t.programMaxNs;
  t.eraseLimitNs = t.eraseMaxNs;
  return t;
}

FlashTiming FlashTiming::maximum() {
  // Starting from typical() brings the limits up to the maxima, so an operation lasting exactly
  // the maximum does not exceed its limit.
  FlashTiming t = typical();
  t.programNs = t.programMaxNs;
  t.eraseNs = t.eraseMaxNs;
  return t;
}

std::optional<FlashTiming> flash_timing_named(const std::string& name) {
  if (name == "typ") return FlashTiming::typical();
  if (name == "max") return FlashTiming::maximum();
  return std::nullopt;
}

std::optional<FlashTiming> parse_flash_timing(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<FlashTiming> {
    if (error) *error = why;
    return std::nullopt;
  };
  // The false turns off exceptions, so malformed text comes back as a discarded value.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail("not JSON");
  if (!json.is_object()) return fail("not a JSON object");

  FlashTiming t;
  struct Member {
    const char* name;
    uint64_t* field;
  } members[] = {
      {"program_typical_ns", &t.programTypicalNs},
      {"program_max_ns", &t.programMaxNs},
      {"erase_typical_ns", &t.eraseTypicalNs},
      {"erase_max_ns", &t.eraseMaxNs},
      {"program_ns", &t.programNs},
      {"erase_ns", &t.eraseNs},
      {"erase_window_ns", &t.eraseWindowNs},
      {"suspend_ns", &t.suspendNs},
      {"program_limit_ns", &t.programLimitNs},
      {"erase_limit_ns", &t.eraseLimitNs},
  };
  for (const auto& [key, value] : json.items()) {
    if (key == "preprogram_percent") {
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 100)
        return fail("preprogram_percent: a whole number from 0 to 100");
      t.preprogramPercent = value.get<unsigned>();
      continue;
    }
    uint64_t* field = nullptr;
    for (const Member& m : members) {
      if (key == m.name) field = m.field;
    }
    if (!field) return fail("unknown member \"" + key + "\"");
    // Every time must be at least a nanosecond: a zero time would end an operation
    // at the cycle that starts it, which no part does.
    if (!value.is_number_unsigned() || value.get<uint64_t>() == 0)
      return fail(key + ": a whole number of nanoseconds, at least 1");
    *field = value.get<uint64_t>();
  }
  // These comparisons wait until after the loop so that member order does not matter; a lone
  // program_max_ns of 8000 is refused against the default typical 9000.
  if (t.programTypicalNs > t.programMaxNs) return fail("program_typical_ns is above program_max_ns");
  if (t.eraseTypicalNs > t.eraseMaxNs) return fail("erase_typical_ns is above erase_max_ns");
  return t;
}

}  // namespace sim
