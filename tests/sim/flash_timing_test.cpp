/*
 * Checks where a part's times come from: a name looked up by flash_timing_named, or JSON read by
 * parse_flash_timing. A default-constructed FlashTiming is the yardstick for both. Either call can
 * come back empty, and the parser then leaves its reason in the caller's string.
 */
#include "sim/flash_timing.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(FlashTiming, NamedPartsKeepTheDatasheetFiguresAndRaiseDq5OnlyPastTheMaxima) {
  const FlashTiming usual;
  const FlashTiming typ = *flash_timing_named("typ");
  const FlashTiming max = *flash_timing_named("max");
  EXPECT_EQ(typ.programNs, usual.programNs);
  EXPECT_EQ(typ.eraseNs, usual.eraseNs);
  EXPECT_EQ(max.programNs, usual.programMaxNs);
  EXPECT_EQ(max.eraseNs, usual.eraseMaxNs);
  // Both named parts move the DQ5 limits out to the maxima, so an operation as slow as the
  // datasheet allows still fits.
  for (const FlashTiming& t : {typ, max}) {
    EXPECT_EQ(t.programLimitNs, t.programMaxNs);
    EXPECT_EQ(t.eraseLimitNs, t.eraseMaxNs);
  }
  // The board's usual part gives up before the datasheet's maxima.
  EXPECT_LT(usual.programLimitNs, usual.programMaxNs);
  EXPECT_LT(usual.eraseLimitNs, usual.eraseMaxNs);
  EXPECT_FALSE(flash_timing_named("fast"));
}

TEST(FlashTiming, JsonReplacesTheMembersItNames) {
  std::string error;
  auto t = parse_flash_timing(
      R"({"program_ns": 11000, "erase_ns": 1000000000, "erase_window_ns": 80000, "preprogram_percent": 0})",
      &error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->programNs, 11'000u);
  EXPECT_EQ(t->eraseNs, 1'000'000'000u);
  EXPECT_EQ(t->eraseWindowNs, 80'000u);
  // Zero is valid for this member, whereas erase_ns refuses it.
  EXPECT_EQ(t->preprogramPercent, 0u);
  EXPECT_EQ(t->eraseLimitNs, FlashTiming{}.eraseLimitNs);  // not named: the usual part's
}

TEST(FlashTiming, MalformedJsonIsRefusedWithAReason) {
  // The last two cases name one member each, so the clash is with the usual part's value: 400000
  // ns typical exceeds its program maximum.
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {"", "not JSON"},
      {"{\"program_ns\": 9000", "not JSON"},
      {"[9000]", "not a JSON object"},
      {R"({"program_time": 9000})", "unknown member \"program_time\""},
      {R"({"erase_ns": 0})", "erase_ns: a whole number"},
      {R"({"erase_ns": -5})", "erase_ns: a whole number"},
      {R"({"erase_ns": 1.5})", "erase_ns: a whole number"},
      {R"({"erase_ns": "700ms"})", "erase_ns: a whole number"},
      {R"({"preprogram_percent": 101})", "preprogram_percent"},
      {R"({"program_typical_ns": 400000})", "program_typical_ns is above program_max_ns"},
      {R"({"erase_max_ns": 1000})", "erase_typical_ns is above erase_max_ns"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an earlier message cannot satisfy the search below.
    std::string error;
    EXPECT_FALSE(parse_flash_timing(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << ": " << error;
  }
}

}  // namespace
}  // namespace sim
