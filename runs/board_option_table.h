// The board options: what the simulated board is and how long it may run, shared
// by run, by sweep, by the replay commands a sweep gives for a point and by the
// shard files that keep them. One table names them, reads their values and numbers
// and writes them back as replay words, so a new option cannot be forgotten in one
// of those places; the command line declares its options from the same rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/arm_cpu.h"
#include "runs/run_request.h"
#include "sim/engine.h"
#include "sim/text_format.h"

namespace flashupd {

// The board options' words as given; numbers are parsed with their option names.
struct BoardOptionWords {
  std::optional<sim::Engine> engine;  // empty: chosen from the image and --updater
  std::optional<emu::CpuKind> cpu;    // the arm engine's CPU; empty: its default
  std::string cpu_clock;  // MHz of the arm engine's CPU clock, or empty: instructions take no time
  std::string updater;
  // The defaults are the request's, in the form the help shows them.
  std::string handover = std::to_string(RunRequest{}.handover);
  std::string device_code = sim::text_format("0x%04X", RunRequest{}.device_word);
  std::string maker_code = sim::text_format("0x%04X", RunRequest{}.maker_word);
  std::string load_address = sim::text_format("0x%08X", RunRequest{}.load_address);
  std::string flash_timing;  // "typ", "max", a JSON file, or empty for the board's usual part
  std::string max_sim_seconds = std::to_string(RunRequest{}.max_sim_seconds);
  std::string status_passes = std::to_string(RunRequest{}.status_passes);
};

// The board options' numbers, read and range-checked.
struct BoardNumbers {
  uint64_t handover = 0;
  uint64_t deviceCode = 0;
  uint64_t makerCode = 0;
  uint64_t loadAddress = 0;
  uint64_t maxSimSeconds = 0;
  uint64_t statusPasses = 0;
  uint64_t cpuMhz = 0;  // 0: no --cpu-clock
};

enum class BoardOptionKind : uint8_t { kEngine, kCpu, kNumber, kText };
// Which replay command words an option becomes.
enum class BoardOptionCarry : uint8_t {
  kAlways,         // every replay names it
  kWhenGiven,      // only when it was given
  kUnlessDefault,  // only when its value is not the default
};
// How a replay writes a number: as it is usually given.
enum class BoardOptionStyle : uint8_t { kDecimal, kHex16, kHex32 };

struct BoardOption {
  const char* name;
  BoardOptionKind kind;
  std::string BoardOptionWords::*word;  // the word as given; not for --engine and --cpu
  uint64_t BoardNumbers::*number;       // numbers only
  uint64_t max;                         // numbers only
  BoardOptionStyle style;
  BoardOptionCarry carry;
  const char* type;
  const char* help;
};

// Every board option, in the order the help lists them.
std::span<const BoardOption> board_option_table();

// The words of --engine and --cpu. Throws CliError (status 2) for any other word.
sim::Engine engine_option(const std::string& word);
emu::CpuKind cpu_option(const std::string& word);

// Sets option's value in o from its word: the engine and CPU read, the rest kept as given.
void set_board_option(BoardOptionWords& o, const BoardOption& option, const std::string& value);

// Throws CliError (status 2), naming the option, for a number out of its range.
BoardNumbers board_numbers(const BoardOptionWords& o);

// The words a replay command carries for the board, from the checked values of o
// (numbers written in one form, whatever form they were given in) and the engine
// the run resolved to.
std::vector<std::string> board_replay_words(const BoardOptionWords& o, sim::Engine engine);

// Board options given as words ("--handover", "1", ...), as a shard file keeps
// them: only the options of the table, each once with its value, numbers in range.
// Throws CliError (status 2) naming the word it refuses; what names the source.
BoardOptionWords board_options_from_words(const std::vector<std::string>& words, const std::string& what);

}  // namespace flashupd
