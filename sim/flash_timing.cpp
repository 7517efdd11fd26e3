/*
 * Builds flash timings, either from a name or from JSON text. The named sets copy the struct's
 * default maxima into the limits, and "max" into the operation times too. The JSON parser starts
 * from the same defaults, overwrites only the members given, and stops at the first bad one with a
 * reason.
 */
#include "sim/flash_timing.h"

#include <nlohmann/json.hpp>

namespace sim {

namespace {

// A range's end as people write it: "1 us", "60 s".
std::string readable_ns(uint64_t ns) {
  // Takes the largest unit that divides exactly, so nothing is rounded: 1'500'000 is no whole
  // number of ms and reads "1500 us".
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + " s";
  if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + " ms";
  if (ns % 1'000 == 0) return std::to_string(ns / 1'000) + " us";
  return std::to_string(ns) + " ns";
}

}  // namespace

FlashTiming FlashTiming::typical() {
  FlashTiming t;
  t.programLimitNs = t.programMaxNs;
  t.eraseLimitNs = t.eraseMaxNs;
  return t;
}

// Starting from typical() raises the limits as well; a 300'000 ns program would otherwise outrun
// the default limit of 200'000 ns.
FlashTiming FlashTiming::maximum() {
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
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail("not JSON");
  if (!json.is_object()) return fail("not a JSON object");

  FlashTiming t;
  struct Member {
    const char* name;
    uint64_t* field;
    const TimeRange& range;
  } members[] = {
      {"program_typical_ns", &t.programTypicalNs, kWordProgramRange},
      {"program_max_ns", &t.programMaxNs, kWordProgramRange},
      {"erase_typical_ns", &t.eraseTypicalNs, kSectorEraseRange},
      {"erase_max_ns", &t.eraseMaxNs, kSectorEraseRange},
      {"program_ns", &t.programNs, kWordProgramRange},
      {"erase_ns", &t.eraseNs, kSectorEraseRange},
      {"erase_window_ns", &t.eraseWindowNs, kEraseWindowRange},
      {"suspend_ns", &t.suspendNs, kSuspendRange},
      {"program_limit_ns", &t.programLimitNs, kWordProgramRange},
      {"erase_limit_ns", &t.eraseLimitNs, kSectorEraseRange},
  };
  for (const auto& [key, value] : json.items()) {
    if (key == "preprogram_percent") {
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 100)
        return fail("preprogram_percent: a whole number from 0 to 100");
      t.preprogramPercent = value.get<unsigned>();
      continue;
    }
    const Member* member = nullptr;
    for (const Member& m : members) {
      if (key == m.name) member = &m;
    }
    if (!member) return fail("unknown member \"" + key + "\"");
    const TimeRange& r = member->range;
    // The type test comes first, so negative numbers, fractions and strings are refused before get
    // converts them.
    if (!value.is_number_unsigned() || value.get<uint64_t>() < r.minNs || value.get<uint64_t>() > r.maxNs)
      return fail(key + ": a whole number of nanoseconds from " + std::to_string(r.minNs) + " to " +
                  std::to_string(r.maxNs) + " (" + r.what + " takes " + readable_ns(r.minNs) + " to " +
                  readable_ns(r.maxNs) + " on a flash part)");
    *member->field = value.get<uint64_t>();
  }
  // Checked after the loop because one of the pair may be a default: program_typical_ns of 400'000
  // alone fails against the default maximum of 300'000.
  if (t.programTypicalNs > t.programMaxNs) return fail("program_typical_ns is above program_max_ns");
  if (t.eraseTypicalNs > t.eraseMaxNs) return fail("erase_typical_ns is above erase_max_ns");
  return t;
}

}  // namespace sim
