// The board options: what the simulated board is and how long it may run, shared
// by run, by sweep and by the replay commands a sweep gives for a point. One table
// declares them, reads their numbers and writes them back as replay words, so a
// new option cannot be forgotten in one of those places.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_command.h"

namespace flashupd {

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

// Every board option on c, filling o.
void add_board_options(CLI::App* c, RunCommandOptions& o);

// Throws CliError (status 2), naming the option, for a number out of its range.
BoardNumbers board_numbers(const RunCommandOptions& o);

// The words a replay command carries for the board, from the checked values of o
// (numbers written in one form, whatever form they were given in) and the engine
// the run resolved to.
std::vector<std::string> board_replay_words(const RunCommandOptions& o, sim::Engine engine);

// Board options given as words ("--handover", "1", ...), as a shard file keeps
// them: only the options of the table, each once with its value, numbers in range.
// Throws CliError (status 2) naming the word it refuses; what names the source.
RunCommandOptions board_options_from_words(const std::vector<std::string>& words, const std::string& what);

}  // namespace flashupd
