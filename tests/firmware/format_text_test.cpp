/*
 * Tests format_text in two ways: against the host's snprintf where both should agree, and against
 * fixed strings where this formatter has its own rules. Both paths go through small helpers that
 * format into a buffer of kFormatBufferSize and check the returned length against the stored text.
 * The later tests call the formatter directly with small buffers, to check where writing stops,
 * and through format_text_list with a va_list. Code that relies on the special rules, such as a
 * null text or a zero precision, depends on the fixed strings here.
 */
#include "runtime/format_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// The cases below feed the formatter directives that the standard one rejects on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif

namespace {

// Runs one formatting call through both formatters with the same arguments.
struct Both {
  std::string ours;
  std::string host;
};

template <typename... Args>
Both format_both(const char* format, Args... args) {
  char a[kFormatBufferSize];
  char b[kFormatBufferSize];
  int n = format_text(a, sizeof a, format, args...);
  int m = std::snprintf(b, sizeof b, format, args...);
  // The return value counts the characters stored. snprintf reports the length the full text would
  // have, so the second check also proves that the case was not cut.
  EXPECT_EQ(n, static_cast<int>(std::strlen(a))) << format;
  EXPECT_EQ(m, static_cast<int>(std::strlen(b))) << format;
  return {a, b};
}

template <typename... Args>
std::string format(const char* format, Args... args) {
  char buffer[kFormatBufferSize];
  int n = format_text(buffer, sizeof buffer, format, args...);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer))) << format;
  return buffer;
}

struct AgreeCase {
  const char* name;
  // Each case has its own argument types, so the call is wrapped in a function without parameters
  // to fit one array.
  std::function<Both()> run;
};

// The stringized arguments become the case's name, so a failure message shows the format and its
// values.
#define CASE(...)                                         \
  AgreeCase {                                             \
#__VA_ARGS__, [] { return format_both(__VA_ARGS__); } \
  }

// Where the updater's formatter and the standard one agree, they must agree exactly.
TEST(FormatText, AgreesWithHostPrintf) {
  // Several cases settle conflicts: "-" beats "0", "+" beats the space flag, and a negative star
  // width aligns left. Others test narrowing: 0x141 as a character prints "A", and 0x18000 with
  // "h" prints -32768.
  const AgreeCase cases[] = {
      CASE("plain text, no directives"),
      CASE("[%15s]", ".uboot"),
      CASE("[%15s]", "a_section_name_longer_than_fifteen"),
      CASE("%08x", 0x700000u),
      CASE("%4d", 7),
      CASE("%04d", 7),
      CASE("%15s  0x%08x  0x%08x  0x%08x\n\r", ".linux", 0x0u, 0x26BA50u, 0xE83A8u),
      CASE("Image sz = %u  flash sz = %u Kb\r\n", 2538080u, 4096u),
      CASE("ERASING SECT.%3d", 70),
      CASE("WRITING SECTOR %4d (%x, %x)\n", 9, 0x20000u, 0x30000u),
      CASE("sector %04d write error: *0x%08x=0x%04x must be 0x%04x", 12, 0x50040002u, 0xFFu, 0x1234u),
      CASE("Out of memory %x %x", 0x800010u, 0x800000u),
      CASE("%d|%i|%d", -123, -7, 0),
      CASE("%d|%d", INT_MIN, INT_MAX),
      CASE("%u|%u", 0u, 4294967295u),
      CASE("%o|%#o|%x|%X|%#x|%#X", 8u, 8u, 0xdeadbeefu, 0xdeadbeefu, 255u, 255u),
      CASE("[%+d|% d|%+ d|% +d|%+d|% d]", 5, 5, 5, 5, -5, -5),
      CASE("[%-5d|%-08d|%+05d|%#010x|%-#8x]", 42, 5, 42, 0x1234u, 0xabu),
      CASE("[%.5d|%8.5d|%-8.5d|%.3x|%.1d]", 42, 42, 42, 0xau, 1234),
      CASE("[%*d|%*d|%-*d]", 5, 42, -5, 42, 3, 1),
      CASE("[%.3s|%.*s|%10.2s|%-6s|%.10s]", "abcdef", 2, "abc", "xyz", "ab", "abc"),
      CASE("[%c|%5c|%-3c|%c]", 'A', 'b', 'c', 0x141),
      CASE("[%hd|%hd|%hu|%hx|%hi]", 0x18000, 0x7FFF, 0x12345, 0xABCDEFu, 0x1FFFF),
      CASE("[%ld|%lx|%lu]", 5L, 0xabcL, 7UL),
      CASE("100%% done, %%%d%%", 3),
  };
  for (const auto& c : cases) {
    Both r = c.run();
    EXPECT_EQ(r.ours, r.host) << c.name;
  }
}

#undef CASE

// The marker is treated like ordinary text: width 8 puts two spaces before its six characters, and
// precision 3 cuts it to "<NU".
TEST(FormatText, NullTextPrintsMarker) {
  const char* none = nullptr;
  EXPECT_EQ(format("[%s]", none), "[<NULL>]");
  EXPECT_EQ(format("[%8s]", none), "[  <NULL>]");
  EXPECT_EQ(format("[%.3s]", none), "[<NU]");
}

// Differs from the standard formatter, which prints no digit for zero with precision 0 and no 0x
// prefix for a zero value.
TEST(FormatText, ZeroAlwaysShowsItsDigitAndPrefix) {
  EXPECT_EQ(format("[%.0d|%.0x|%.0u|%.d]", 0, 0u, 0u, 0), "[0|0|0|0]");
  EXPECT_EQ(format("[%#x|%#X|%#o|%#.0x]", 0u, 0u, 0u, 0u), "[0x0|0X0|00|0x0]");
  EXPECT_EQ(format("[%5.0d]", 0), "[    0]");
}

// The standard ignores "0" once a precision is given; here the zeros still fill the width. For 5
// with "%+08.3d", the sign comes first and seven digits follow, eight characters in all.
TEST(FormatText, ZeroFlagStillFillsWithPrecision) {
  EXPECT_EQ(format("[%08.3d]", 5), "[00000005]");
  EXPECT_EQ(format("[%+08.3d]", 5), "[+0000005]");
  EXPECT_EQ(format("[%08.3d]", -5), "[-0000005]");
  EXPECT_EQ(format("[%#010.4x]", 0xabu), "[0x000000ab]");
  EXPECT_EQ(format("[%-08.3d]", 5), "[005     ]");  // "-" still wins over "0"
}

// The standard treats a negative precision as absent. Here it counts as 0, so a text prints
// nothing while a number keeps its digits.
TEST(FormatText, NegativePrecisionMeansZero) {
  EXPECT_EQ(format("[%.*s]", -1, "abc"), "[]");
  EXPECT_EQ(format("[%.*d]", -1, 7), "[7]");
  EXPECT_EQ(format("[%.*d]", -1, 0), "[0]");
}

TEST(FormatText, UnknownConversionsAreCopiedWithTheirPercent) {
  EXPECT_EQ(format("[%y]"), "[%y]");
  // Flags, width and precision are dropped; only the percent sign and the conversion letter are
  // copied.
  EXPECT_EQ(format("[%-5.2y]"), "[%y]");
  // No floating point: the directive is copied and consumes no argument.
  EXPECT_EQ(format("%f %d", 5), "%f 5");
  // Only one length character: the second one is the conversion.
  EXPECT_EQ(format("%lld", 5), "%ld");
  EXPECT_EQ(format("%hhx", 5), "%hx");
  EXPECT_EQ(format("[%j]"), "[%j]");
}

TEST(FormatText, PercentAtTheEndIsCopiedOnce) {
  EXPECT_EQ(format("100%"), "100%");
  EXPECT_EQ(format("%"), "%");
  // The text ends inside the directive, so the flag and width already read are lost and just the
  // percent sign remains.
  EXPECT_EQ(format("50%-8"), "50%");
}

TEST(FormatText, QLengthChangesNothing) { EXPECT_EQ(format("[%qd|%qx|%lld]", 5, 0xffu), "[5|ff|%ld]"); }

TEST(FormatText, PointerIsEightZeroFilledHexDigits) {
  auto* p = reinterpret_cast<void*>(uintptr_t{0x700000});
  EXPECT_EQ(format("[%p]", p), "[00700000]");
  EXPECT_EQ(format("[%p]", static_cast<void*>(nullptr)), "[00000000]");
  // The prefix counts toward the eight characters: "0x" and six digits fill them, so no zeros are
  // added. A width given in the format replaces the default and pads with spaces, as the next line
  // shows.
  EXPECT_EQ(format("[%#p]", p), "[0x700000]");
  EXPECT_EQ(format("[%12p]", p), "[      700000]");
  EXPECT_EQ(format("[%-10p]", reinterpret_cast<void*>(uintptr_t{0xAB})), "[ab        ]");
  EXPECT_EQ(format("[%p]", reinterpret_cast<void*>(uintptr_t{0xDEADBEEF})), "[deadbeef]");
}

TEST(FormatText, CountDirectiveStoresCharactersSoFar) {
  int count = -1;
  short half = -1;
  // The first count is taken after "abc", 3. The five-character number brings it to 8, stored
  // through a short pointer because of "h". Neither directive adds text.
  EXPECT_EQ(format("abc%n%5d%hn!", &count, 1, &half), "abc    1!");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(half, 8);
}

TEST(FormatText, StarWidthOfMostNegativeValueDoesNotOverflow) {
  char buffer[16];
  // The negative width means left alignment, but INT_MIN has no positive counterpart in an int.
  // The output is "1" and spaces until the buffer is full: 15 characters and the terminator.
  EXPECT_EQ(format_text(buffer, sizeof buffer, "%*d", INT_MIN, 1), 15);
  EXPECT_EQ(std::string(buffer), std::string("1").append(14, ' '));
}

TEST(FormatText, StopsAtTheEndOfItsBuffer) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // The size includes the terminator: 5 bytes hold "abcd" and a zero. The "#" filling reveals a
  // write past the given size.
  EXPECT_EQ(format_text(buffer, 5, "abcdefgh"), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], '#');

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(format_text(buffer, 6, "%08x", 0x1234u), 5);
  EXPECT_STREQ(buffer, "00001");

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(format_text(buffer, 1, "abc"), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');

  std::memset(buffer, '#', sizeof buffer);
  // With size 0 there is no room even for the terminator, so the buffer stays untouched.
  EXPECT_EQ(format_text(buffer, 0, "abc"), 0);
  EXPECT_EQ(buffer[0], '#');
}

TEST(FormatText, FullBufferHoldsTwoHundredFiftyFiveCharacters) {
  char buffer[kFormatBufferSize];
  std::string text(300, 'x');
  EXPECT_EQ(format_text(buffer, sizeof buffer, "%s", text.c_str()), 255);
  EXPECT_EQ(std::string(buffer), text.substr(0, 255));
}

TEST(FormatText, ListFormHandsOnTheArguments) {
  // A va_list can only be started inside a function with variable arguments, hence this small
  // wrapper, which also ends the list itself.
  auto call = [](char* buffer, const char* fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    int n = format_text_list(buffer, kFormatBufferSize, fmt, arguments);
    va_end(arguments);
    return n;
  };
  char buffer[kFormatBufferSize];
  EXPECT_EQ(call(buffer, "Out of memory %x %x", 0x780010u, 0x800000u), 27);
  EXPECT_STREQ(buffer, "Out of memory 780010 800000");
}

}  // namespace
