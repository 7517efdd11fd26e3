/*
 * Keeps the board's command-line options in one table and drives everything from it: registering
 * them with CLI11, turning their words into numbers, writing them out for a replay and reading
 * such words back. Number and text options stay as the words given in RunCommandOptions, where an
 * empty word means not given. Numbers are parsed from these words whenever they are needed, so a
 * malformed one is found in board_numbers or board_replay_words, not while CLI11 parses.
 */
#include "cli/board_options.h"

#include <set>
#include <string>

#include "base/cli_error.h"
#include "base/numbers.h"
#include "sim/text_format.h"

namespace flashupd {

namespace {

enum class Kind : uint8_t { kEngine, kCpu, kNumber, kText };
// Which replay command words an option becomes.
enum class Carry : uint8_t {
  kAlways,         // every replay names it
  kWhenGiven,      // only when it was given
  kUnlessDefault,  // only when its value is not the default
};
// How a replay writes a number: as it is usually given.
enum class Style : uint8_t { kDecimal, kHex16, kHex32 };

struct BoardOption {
  const char* name;
  Kind kind;
  // Null for those two, so the code must look at kind before it goes through this pointer.
  std::string RunCommandOptions::*word;  // the word as given; not for --engine and --cpu
  uint64_t BoardNumbers::*number;        // numbers only
  uint64_t max;                          // numbers only
  Style style;
  Carry carry;
  const char* type;
  const char* help;
};

// Bounds --max-sim-seconds so that the time in nanoseconds still fits 64 bits: UINT64_MAX /
// 1'000'000'000 is 18446744073 seconds.
constexpr uint64_t kNsPerSecond = 1'000'000'000;
// Far above any ARM926: a clock beyond it is a slip of the finger.
constexpr uint64_t kMaxCpuMhz = 100'000;

using O = RunCommandOptions;
using N = BoardNumbers;
// The order here is also the order of the replay words. A number needs both member pointers, a
// text only the word. kUnlessDefault belongs to numbers alone, because the replay parses both the
// given and the default word to compare them.
constexpr BoardOption kBoardOptions[] = {
    {"--engine", Kind::kEngine, nullptr, nullptr, 0, Style::kDecimal, Carry::kAlways, "host|arm",
     "host or arm; arm when the image or --updater holds ARM code at 0x700000"},
    {"--cpu", Kind::kCpu, nullptr, nullptr, 0, Style::kDecimal, Carry::kWhenGiven, "dynarmic|unicorn",
     "the arm engine's CPU: dynarmic (fast), or unicorn (the reference); dynarmic by default"},
    {"--cpu-clock", Kind::kNumber, &O::cpu_clock, &N::cpuMhz, kMaxCpuMhz, Style::kDecimal, Carry::kWhenGiven,
     "MHZ", "the arm engine's CPU clock: each instruction then takes a cycle of board time"},
    {"--updater", Kind::kText, &O::updater, nullptr, 0, Style::kDecimal, Carry::kWhenGiven, "FILE",
     "updater ELF whose segments replace the image's (arm engine)"},
    {"--handover", Kind::kNumber, &O::handover, &N::handover, 0xFFFFFFFF, Style::kDecimal, Carry::kAlways,
     "N", "hand-over word at 0x900001E0 (1: return to the loader)"},
    {"--device-code", Kind::kNumber, &O::device_code, &N::deviceCode, 0xFFFF, Style::kHex16, Carry::kAlways,
     "N", "autoselect word 1; its low byte is the device code"},
    {"--maker-code", Kind::kNumber, &O::maker_code, &N::makerCode, 0xFFFF, Style::kHex16,
     Carry::kUnlessDefault, "N", "autoselect word 0"},
    {"--load-address", Kind::kNumber, &O::load_address, &N::loadAddress, 0xFFFFFFFF, Style::kHex32,
     Carry::kUnlessDefault, "N", "where the loader puts the image"},
    {"--flash-timing", Kind::kText, &O::flash_timing, nullptr, 0, Style::kDecimal, Carry::kWhenGiven,
     "typ|max|FILE",
     "flash timing: typ or max (the datasheet's typical or maximum times, DQ5 only past the maxima), or a "
     "JSON file of times in ns (program_ns, erase_ns, erase_window_ns, ...)"},
    {"--max-sim-seconds", Kind::kNumber, &O::max_sim_seconds, &N::maxSimSeconds, UINT64_MAX / kNsPerSecond,
     Style::kDecimal, Carry::kUnlessDefault, "N", "simulated time before a run is stopped"},
    {"--status-passes", Kind::kNumber, &O::status_passes, &N::statusPasses, 0xFFFFFFFF, Style::kDecimal,
     Carry::kUnlessDefault, "N", "light changes of the status loop before a run ends"},
};

uint64_t number_of(const BoardOption& b, const RunCommandOptions& o) {
  return parse_number(b.name, o.*b.word, b.max);
}

std::string number_word(Style style, uint64_t value) {
  // The widths follow the maxima in the table: 4 digits hold 0xFFFF and 8 hold 0xFFFFFFFF.
  if (style == Style::kHex16) return sim::hex_width(value, 4);
  if (style == Style::kHex32) return sim::hex_width(value, 8);
  return std::to_string(value);
}

}  // namespace

// CLI11 keeps references to o and fills it while parsing, so o must outlive the parse of c.
void add_board_options(CLI::App* c, RunCommandOptions& o) {
  for (const BoardOption& b : kBoardOptions) {
    CLI::Option* option = nullptr;
    if (b.kind == Kind::kEngine)
      option = c->add_option_function<std::string>(
          b.name, [&o](const std::string& word) { o.engine = engine_option(word); }, b.help);
    else if (b.kind == Kind::kCpu)
      option = c->add_option_function<std::string>(
          b.name, [&o](const std::string& word) { o.cpu = cpu_option(word); }, b.help);
    else
      option = c->add_option(b.name, o.*b.word, b.help);
    // The numbers with a default show it in the help.
    if (b.kind == Kind::kNumber && !(o.*b.word).empty()) option->capture_default_str();
    // Set last and for every kind, in place of the generic type name CLI11 would show for a
    // string.
    option->type_name(b.type);
  }
}

// An option with an empty word is skipped, so its field keeps the value BoardNumbers starts with.
BoardNumbers board_numbers(const RunCommandOptions& o) {
  BoardNumbers n;
  for (const BoardOption& b : kBoardOptions)
    if (b.kind == Kind::kNumber && !(o.*b.word).empty()) n.*b.number = number_of(b, o);
  return n;
}

// The engine comes as an argument and not from o, so a replay names it even when --engine was not
// given.
std::vector<std::string> board_replay_words(const RunCommandOptions& o, sim::Engine engine) {
  const RunCommandOptions defaults;
  std::vector<std::string> words;
  for (const BoardOption& b : kBoardOptions) {
    std::string value;
    if (b.kind == Kind::kEngine) {
      value = sim::engine_name(engine);
    } else if (b.kind == Kind::kCpu) {
      if (o.cpu) value = emu::cpu_name(*o.cpu);
    } else if (!(o.*b.word).empty()) {
      // Numbers are written anew in the table's style, whatever notation they were given in: a
      // device code given as 4660 comes out with the hex digits 1234.
      value = b.kind == Kind::kText ? o.*b.word : number_word(b.style, number_of(b, o));
      // Compares values, not spellings, so a default typed in another notation is still left out.
      // The other two carries need no test, as their words are written whenever they are not
      // empty.
      if (b.carry == Carry::kUnlessDefault && number_of(b, o) == number_of(b, defaults)) value.clear();
    }
    if (!value.empty()) words.insert(words.end(), {b.name, value});
  }
  return words;
}

// Reads back the name and value pairs that board_replay_words writes, starting from default
// options. Each error that is a CliError leaves with what in front, so the user sees where the
// words came from.
RunCommandOptions board_options_from_words(const std::vector<std::string>& words, const std::string& what) {
  RunCommandOptions o;
  std::set<std::string> given;
  try {
    // Names stand at even places and values at odd ones, so a missing value would shift all that
    // follow; the checks below stop at the first pair that does not fit.
    for (size_t i = 0; i < words.size(); i += 2) {
      const BoardOption* option = nullptr;
      for (const BoardOption& b : kBoardOptions)
        if (words[i] == b.name) option = &b;
      if (!option)
        throw CliError(words[i] +
                       " is not a board option; only the options that decide the board's result "
                       "are taken");
      if (!given.insert(words[i]).second) throw CliError(words[i] + " is given twice");
      // The size is tested first, so a name at the end does not read past the list. An empty value
      // is refused because it would pass for an option not given.
      if (i + 1 == words.size() || words[i + 1].empty()) throw CliError(words[i] + " has no value");
      const std::string& value = words[i + 1];
      if (option->kind == Kind::kEngine)
        o.engine = engine_option(value);
      else if (option->kind == Kind::kCpu)
        o.cpu = cpu_option(value);
      else
        o.*option->word = value;
    }
    // Called for its checks alone: a bad number throws here, inside the try, and not later when
    // the options are used.
    board_numbers(o);
  } catch (const CliError& e) {
    throw CliError(what + ": " + e.what());
  }
  return o;
}

}  // namespace flashupd
