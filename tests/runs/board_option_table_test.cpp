// The board option table without the command line: the words a shard keeps are
// read back only as the table's options, each once with a value in range, and the
// replay words are written from the checked values in one form.
#include "runs/board_option_table.h"

#include <gtest/gtest.h>

#include <set>

#include "base/cli_error.h"

namespace {

using flashupd::BoardOptionWords;

std::string refusal(const std::vector<std::string>& words) {
  try {
    flashupd::board_options_from_words(words, "a shard");
  } catch (const flashupd::CliError& e) {
    return e.what();
  }
  return "";
}

TEST(BoardOptionTable, NamesEachOptionOnceWithItsHelpAndType) {
  std::set<std::string> names;
  for (const flashupd::BoardOption& b : flashupd::board_option_table()) {
    EXPECT_TRUE(names.insert(b.name).second) << b.name;
    EXPECT_NE(std::string(b.help), "") << b.name;
    EXPECT_NE(std::string(b.type), "") << b.name;
    const bool word =
        b.kind != flashupd::BoardOptionKind::kEngine && b.kind != flashupd::BoardOptionKind::kCpu;
    EXPECT_EQ(b.word != nullptr, word) << b.name;
    EXPECT_EQ(b.number != nullptr, b.kind == flashupd::BoardOptionKind::kNumber) << b.name;
  }
  EXPECT_TRUE(names.count("--engine"));
  EXPECT_TRUE(names.count("--handover"));
}

TEST(BoardOptionTable, WordsReadBackAndReplayInOneForm) {
  const BoardOptionWords o = flashupd::board_options_from_words(
      {"--engine", "host", "--device-code", "95", "--load-address", "16777216", "--status-passes", "0x9"},
      "a shard");
  ASSERT_TRUE(o.engine);
  EXPECT_EQ(*o.engine, sim::Engine::kHost);
  EXPECT_EQ(flashupd::board_numbers(o).deviceCode, 95u);
  EXPECT_EQ(flashupd::board_numbers(o).statusPasses, 9u);
  // The load address is the default and is left out; the others in the form replays write them.
  const std::vector<std::string> expected = {"--engine",      "host",   "--handover",      "1",
                                             "--device-code", "0x005F", "--status-passes", "9"};
  EXPECT_EQ(flashupd::board_replay_words(o, sim::Engine::kHost), expected);
}

TEST(BoardOptionTable, RefusesOtherOptionsRepeatsMissingValuesAndNumbersOutOfRange) {
  EXPECT_NE(refusal({"--fault", "program-fail@0"}).find("a shard: --fault is not a board option"),
            std::string::npos);
  EXPECT_NE(refusal({"--handover", "1", "--handover", "2"}).find("--handover is given twice"),
            std::string::npos);
  EXPECT_NE(refusal({"--seed"}).find("--seed is not a board option"), std::string::npos);
  EXPECT_NE(refusal({"--handover"}).find("--handover has no value"), std::string::npos);
  EXPECT_NE(refusal({"--device-code", "0x10000"}).find("--device-code"), std::string::npos);
  EXPECT_NE(refusal({"--engine", "qemu"}).find("--engine: 'qemu' is neither host nor arm"),
            std::string::npos);
  EXPECT_EQ(refusal({"--cpu", "unicorn", "--cpu-clock", "200"}), "");
}

}  // namespace
