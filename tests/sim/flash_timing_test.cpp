/*
 * Checks the two ways to obtain a flash part's times: by name through flash_timing_named, and from
 * JSON text through parse_flash_timing. Either gives a result that tests false when the name or
 * text is refused; the parser then also puts the reason in the error string. A default-constructed
 * FlashTiming, the usual part, is the baseline: JSON changes only the members it names. The tests
 * share no state, so their order does not matter.
 */
#include "sim/flash_timing.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(FlashTiming, NamedPartsKeepTheDatasheetFiguresAndRaiseDq5OnlyPastTheMaxima) {
  const FlashTiming usual;
  // Both names must stay known, because the results are dereferenced here without a check.
  const FlashTiming typ = *flash_timing_named("typ");
  const FlashTiming max = *flash_timing_named("max");
  EXPECT_EQ(typ.programNs, usual.programNs);
  EXPECT_EQ(typ.eraseNs, usual.eraseNs);
  EXPECT_EQ(max.programNs, usual.programMaxNs);
  EXPECT_EQ(max.eraseNs, usual.eraseMaxNs);
  // Choosing typ therefore changes more than it seems: its program and erase times equal the usual
  // part's, but its limits move up to the maxima.
  for (const FlashTiming& t : {typ, max}) {
    EXPECT_EQ(t.programLimitNs, t.programMaxNs);
    EXPECT_EQ(t.eraseLimitNs, t.eraseMaxNs);
  }
  // The board's usual part gives up before the datasheet's maxima.
  EXPECT_LT(usual.programLimitNs, usual.programMaxNs);
  EXPECT_LT(usual.eraseLimitNs, usual.eraseMaxNs);
  // An unknown name yields no timing at all, not the usual part as a fallback.
  EXPECT_FALSE(flash_timing_named("fast"));
}

TEST(FlashTiming, JsonReplacesTheMembersItNames) {
  std::string error;
  auto t = parse_flash_timing(
      R"({"program_ns": 11000, "erase_ns": 1000000000, "erase_window_ns": 80000, "preprogram_percent": 0})",
      &error);
  // Stops the test on a refusal, since the lines below dereference t.
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->programNs, 11'000u);
  EXPECT_EQ(t->eraseNs, 1'000'000'000u);
  EXPECT_EQ(t->eraseWindowNs, 80'000u);
  // Zero is a valid percentage, though a time of zero is refused.
  EXPECT_EQ(t->preprogramPercent, 0u);
  EXPECT_EQ(t->eraseLimitNs, FlashTiming{}.eraseLimitNs);  // not named: the usual part's
}

TEST(FlashTiming, MalformedJsonIsRefusedWithAReason) {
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
      {R"({"erase_max_ns": 500000000})", "erase_typical_ns is above erase_max_ns"},
  };
  // Each reason is a fragment searched for in the message, so the wording around it may change.
  // The last two cases hold times that are in range by themselves: 400000 ns is refused because it
  // exceeds the usual part's program_max_ns, which the JSON leaves alone. So typical and maximum
  // are compared after the defaults are filled in.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_flash_timing(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << ": " << error;
  }
}

// Each time has the range a flash part can have; outside it the file is refused
// with the member and its range, at either end and where a sum would wrap.
TEST(FlashTiming, TimesOutsideWhatAPartTakesAreRefusedWithTheirRange) {
  struct Case {
    const char* json;
    const char* reason;
  } refused[] = {
      {R"({"program_ns": 18446744073709551615})",
       "program_ns: a whole number of nanoseconds from 1000 to 1000000000 (a word program takes 1 us to 1 s"},
      {R"({"program_ns": 9223372036854775808})", "program_ns: a whole number of nanoseconds from 1000"},
      {R"({"program_limit_ns": 18446744073709551615})",
       "program_limit_ns: a whole number of nanoseconds from 1000"},
      {R"({"erase_limit_ns": 18446744073709551615})",
       "erase_limit_ns: a whole number of nanoseconds from 1000000 to 60000000000 (a sector erase takes 1 ms "
       "to 60 s"},
      {R"({"program_ns": 999})", "program_ns: a whole number of nanoseconds from 1000"},
      {R"({"program_max_ns": 1000000001})", "program_max_ns: a whole number of nanoseconds from 1000"},
      {R"({"erase_ns": 999999})", "erase_ns: a whole number of nanoseconds from 1000000"},
      {R"({"erase_typical_ns": 60000000001})",
       "erase_typical_ns: a whole number of nanoseconds from 1000000"},
      {R"({"erase_window_ns": 10000001})",
       "erase_window_ns: a whole number of nanoseconds from 1000 to 10000000 "
       "(the sector erase window takes 1 us to 10 ms"},
      {R"({"suspend_ns": 999})",
       "suspend_ns: a whole number of nanoseconds from 1000 to 10000000 (an erase "
       "suspend takes 1 us to 10 ms"},
      {R"({"program_ns": 1e30})", "program_ns: a whole number of nanoseconds from 1000"},
  };
  // The cases just outside a range differ from its end by one: 999 against 1000, or 60000000001
  // against 60000000000. The largest, 2^64 - 1, would wrap when added to any nonzero 64-bit time,
  // and 1e30 does not fit in 64 bits, yet both must get the ordinary range message.
  for (const Case& c : refused) {
    std::string error;
    EXPECT_FALSE(parse_flash_timing(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << ": " << error;
  }
  // The ends themselves are parts that exist.
  std::string error;
  // Typical and maximum are set together because a typical time may equal its maximum but not
  // exceed it; changing only one would compare it with the usual part's other figure.
  auto fastest =
      parse_flash_timing(R"({"program_typical_ns": 1000, "program_max_ns": 1000, "program_ns": 1000,
      "program_limit_ns": 1000, "erase_typical_ns": 1000000, "erase_max_ns": 1000000, "erase_ns": 1000000,
      "erase_limit_ns": 1000000, "erase_window_ns": 1000, "suspend_ns": 1000})",
                         &error);
  EXPECT_TRUE(fastest) << error;
  auto slowest = parse_flash_timing(R"({"program_typical_ns": 1000000000, "program_max_ns": 1000000000,
      "program_ns": 1000000000, "program_limit_ns": 1000000000, "erase_typical_ns": 60000000000,
      "erase_max_ns": 60000000000, "erase_ns": 60000000000, "erase_limit_ns": 60000000000,
      "erase_window_ns": 10000000, "suspend_ns": 10000000})",
                                    &error);
  ASSERT_TRUE(slowest) << error;
  // 60000000000 needs more than 32 bits, so this also shows that the value is not truncated on its
  // way through the parser.
  EXPECT_EQ(slowest->eraseNs, 60'000'000'000u);
}

}  // namespace
}  // namespace sim
