// run --vcd: the board's lines as a Value Change Dump, read back by tools no one
// here wrote (sigrok's UART decoder, the waveform viewer's converter) and by a
// small reader of our own for the flash, light and display lines.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli_harness.h"

namespace clitest {
namespace {

using nlohmann::json;

// Each wire's level changes in time order, the first entry its level at the start.
struct Dump {
  uint64_t first_time = 0, last_time = 0;
  std::map<std::string, std::vector<std::pair<uint64_t, char>>> wires;
  int level_at(const std::string& wire, uint64_t t) const {
    char level = '?';
    for (const auto& [when, v] : wires.at(wire))
      if (when <= t) level = v;
    return level;
  }
  size_t rises(const std::string& wire) const {
    size_t n = 0;
    const auto& w = wires.at(wire);
    for (size_t i = 1; i < w.size(); ++i) n += w[i - 1].second == '0' && w[i].second == '1';
    return n;
  }
};

Dump read_dump(const std::string& path) {
  std::istringstream in(read_text(path));
  std::map<std::string, std::string> names;
  Dump d;
  uint64_t t = 0;
  bool timed = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$var", 0) == 0) {
      std::istringstream f(line);
      std::string var, type, width, id, name;
      f >> var >> type >> width >> id >> name;
      names[id] = name;
      d.wires[name];
    } else if (line.rfind("#", 0) == 0) {
      t = std::stoull(line.substr(1));
      if (!timed) d.first_time = t;
      timed = true;
      d.last_time = t;
    } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1') && names.count(line.substr(1))) {
      d.wires[names[line.substr(1)]].emplace_back(t, line[0]);
    }
  }
  return d;
}

class WaveformTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string image = dir.path("update.elf");
  std::string vcd = dir.path("run.vcd");
  void SetUp() override { ASSERT_EQ(pack_small_image(dir, image).status, 0); }
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", image, "--engine", "host", "--json"});
    return flashupd(args);
  }
};

TEST_F(WaveformTest, SigrokDecodesExactlyTheConsoleBytesFromTheConsoleLine) {
  std::string console = dir.path("console.log");
  ASSERT_EQ(run({"--vcd", vcd, "--console", console}).status, 0);
  // One sample every 100 ns: 86.8 samples a bit at 115200 baud, and the decode stays quick.
  Outcome d = run_program({"sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd, "-P",
                           "uart:baudrate=115200:rx=console_tx", "-A", "uart=rx-data"});
  ASSERT_EQ(d.status, 0) << d.err;
  std::string decoded;
  std::istringstream lines(d.out);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    decoded.push_back(static_cast<char>(std::stoi(line.substr(colon + 2), nullptr, 16)));
  }
  std::string sent = read_text(console);
  ASSERT_GT(sent.size(), 1000u);
  EXPECT_EQ(decoded, sent);
}

TEST_F(WaveformTest, TheWaveformConverterTakesTheFileWithAllItsWires) {
  ASSERT_EQ(run({"--vcd", vcd}).status, 0);
  std::string fst = dir.path("run.fst");
  Outcome c = run_program({"vcd2fst", vcd, fst});
  ASSERT_EQ(c.status, 0) << c.err;
  Outcome back = run_program({"fst2vcd", fst});
  ASSERT_EQ(back.status, 0) << back.err;
  for (const char* wire :
       {"console_tx", "mirror_tx", "panel_cycle8", "panel_cycle10", "panel_cycle11", "panel_cycle12",
        "panel_alert", "display_e", "display_rs", "light0", "light7", "flash_ry_by"})
    EXPECT_NE(back.out.find(std::string(" ") + wire + " $end"), std::string::npos) << wire;
}

TEST_F(WaveformTest, FlashLightAndDisplayLinesFollowTheRun) {
  std::string trace = dir.path("trace.jsonl");
  Outcome r = run({"--vcd", vcd, "--trace", trace, "--trace-words"});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = parse_json(r.out);
  Dump d = read_dump(vcd);

  // RY/BY# is low once for every word programmed and every sector erased.
  size_t words = 0;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);)
    words += line.find("\"flash-program\"") != std::string::npos;
  ASSERT_GT(words, 0u);
  EXPECT_EQ(d.rises("flash_ry_by"), words + j["erased"].size());
  EXPECT_EQ(d.wires["flash_ry_by"].back().second, '1');

  // The light wires step through the patterns latched from the dark the board
  // comes up with, a repeat showing no change.
  std::vector<int> latched, seen;
  int previous = 0;
  for (const json& p : j["lights_history"])
    if (p.get<int>() != previous) latched.push_back(previous = p.get<int>());
  std::map<uint64_t, int> at;
  for (int bit = 0; bit < 8; ++bit)
    for (const auto& [t, v] : d.wires["light" + std::to_string(bit)]) at[t];
  for (const auto& [t, unused] : at) {
    int pattern = 0;
    for (int bit = 0; bit < 8; ++bit) pattern |= (d.level_at("light" + std::to_string(bit), t) == '1') << bit;
    if (t == d.first_time) continue;
    seen.push_back(pattern);
  }
  EXPECT_EQ(seen, latched);

  // Each display text is 16 character writes: enable pulses with register select high.
  size_t characters = 0;
  const auto& e = d.wires["display_e"];
  for (size_t i = 1; i < e.size(); ++i)
    if (e[i - 1].second == '0' && e[i].second == '1' && d.level_at("display_rs", e[i].first) == '1')
      ++characters;
  EXPECT_EQ(characters, 16 * j["display_history"].size());
  EXPECT_GT(d.rises("display_e"), characters);  // and the instructions, register select low
}

TEST_F(WaveformTest, AWindowKeepsOnlyItsChangesAndStartsWithTheLevelsOfThatMoment) {
  ASSERT_EQ(run({"--vcd", vcd}).status, 0);
  std::string part = dir.path("part.vcd");
  const uint64_t from = 300'000'000, to = 400'000'000;
  ASSERT_EQ(run({"--vcd", part, "--vcd-from", std::to_string(from), "--vcd-to", std::to_string(to)}).status,
            0);
  Dump whole = read_dump(vcd), window = read_dump(part);
  EXPECT_EQ(window.first_time, from);
  EXPECT_LE(window.last_time, to);
  size_t changes = 0;
  for (const auto& [name, levels] : window.wires) {
    EXPECT_EQ(levels.front().second, whole.level_at(name, from)) << name;
    changes += levels.size() - 1;
    for (const auto& [t, v] : levels) EXPECT_EQ(v, whole.level_at(name, t)) << name << " at " << t;
  }
  EXPECT_GT(changes, 0u);
  EXPECT_LT(read_text(part).size(), read_text(vcd).size() / 4);
}

TEST_F(WaveformTest, WindowOptionsAreRefusedWithoutAFileOrBackwards) {
  Outcome alone = run({"--vcd-from", "100"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--vcd"), std::string::npos) << alone.err;
  Outcome backwards = run({"--vcd", vcd, "--vcd-from", "200", "--vcd-to", "100"});
  EXPECT_EQ(backwards.status, 2);
  EXPECT_FALSE(exists(vcd));
}

}  // namespace
}  // namespace clitest
