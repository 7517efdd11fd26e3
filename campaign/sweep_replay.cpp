/*
 * Builds the two command lines of a replay as text, passing the words that come from the campaign
 * through shell_word. The commands are tied together by the name of the flash file, which the
 * first writes and the second reads, so they must be run in that order and in the same directory.
 */
#include "campaign/sweep_replay.h"

namespace flashupd {

std::string shell_word(const std::string& word) {
  // An empty word counts as not plain, so it becomes '' and is not lost as an argument.
  bool plain = !word.empty();
  for (char ch : word) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    std::string("-_./:=@%+,").find(ch) != std::string::npos;
    plain = plain && ok;
  }
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and opens it again: it's becomes 'it'\''s'.
  for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

std::vector<std::string> replay_commands(const SweepCampaign& c, const PointResult& p) {
  std::string common;
  for (const std::string& option : c.runOptions) {
    // Appended in two steps: GCC 12 at -O3 takes " " + string for an overlapping copy.
    common += ' ';
    common += shell_word(option);
  }
  const std::string cutFlash = p.cut.atTime ? "cut-at-" + std::to_string(p.cut.timeNs) + ".bin"
                                            : "cut-" + std::to_string(p.cut.afterWrites) + ".bin";
  std::string cut = "flashupd run " + shell_word(c.image);
  if (!c.flash.empty()) cut += " --flash " + shell_word(c.flash);
  cut += " --flash-out " + cutFlash + common;
  if (p.cut.atTime)
    cut += " --power-cut-at-ns " + std::to_string(p.cut.timeNs);
  else
    cut += " --power-cut-after-writes " + std::to_string(p.cut.afterWrites);
  cut += " --seed " + std::to_string(p.seed);
  return {cut, "flashupd run " + shell_word(c.image) + " --flash " + cutFlash + common};
}

}  // namespace flashupd
