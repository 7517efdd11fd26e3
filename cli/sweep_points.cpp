/*
 * Turns a --points text into the list of cuts to try, gives each cut its seed, and splits the list
 * among shards. The choice depends only on the text, the clean run and the campaign seed, so
 * shards that share these build the same list and can each take their part by index. Writes are
 * numbered from 1, and indices into the list from 0. Most choices pass through an ordered set,
 * which drops duplicates and puts the cuts in rising order.
 */
#include "cli/sweep_points.h"

#include <algorithm>
#include <set>

#include "base/cli_error.h"
#include "base/json_out.h"
#include "base/numbers.h"
#include "sim/board_layout.h"
#include "sim/number_text.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// The SplitMix64 mixing function. It is one-to-one, so different inputs give different results,
// and neighbouring inputs give unrelated ones.
uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A fixed generator, so that a seed draws the same points on every machine.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  // Uniform in [0, bound), bound > 0.
  uint64_t below(uint64_t bound) {
    // The largest multiple of bound that fits; draws at or above it are thrown away, as they would
    // make small remainders more likely. With bound 10 the limit ends in 610 and the six values
    // from there to UINT64_MAX, which ends in 615, are drawn again.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
      state_ += 0x9E3779B97F4A7C15ull;
      uint64_t x = splitmix64(state_);
      if (x < limit) return x % bound;
    }
  }

 private:
  uint64_t state_;
};

// n must be from 1 to the number of writes, because write n is entry n - 1 of the map.
CutPoint after_write(const CleanRun& clean, uint64_t n) { return {n, false, clean.writeMap[n - 1].timeNs}; }

// Writes the flash took before time t: those that reached it earlier.
uint64_t writes_before(const CleanRun& clean, uint64_t t) {
  // The binary search needs the map in order of time. A write at exactly t is not counted: with
  // writes at 10, 20, 20 and 30, t = 20 gives 1.
  auto it = std::lower_bound(clean.writeMap.begin(), clean.writeMap.end(), t,
                             [](const WriteInfo& w, uint64_t time) { return w.timeNs < time; });
  return static_cast<uint64_t>(it - clean.writeMap.begin());
}

// Where what a cut leaves can change: the first and last write of each phase, each
// erase command and the write after it (the erase has ended by then), and the
// first and last word program of each written sector with the write after the
// last (the program has ended by then).
std::set<uint64_t> edges(const CleanRun& clean) {
  std::set<uint64_t> chosen;
  const std::vector<WriteInfo>& map = clean.writeMap;
  const uint64_t writes = map.size();
  // Drops 0 and numbers past the last write, so the callers can add n + 1, or the entry of a
  // sector never programmed, without a check.
  auto add = [&](uint64_t n) {
    if (n >= 1 && n <= writes) chosen.insert(n);
  };
  std::vector<uint64_t> firstProgram(sim::layout::sector_count(), 0),
      lastProgram(sim::layout::sector_count(), 0);
  for (uint64_t i = 0; i < writes; ++i) {
    const WriteInfo& w = map[i];
    const uint64_t n = i + 1;
    if (i == 0 || map[i - 1].phase != w.phase) add(n);
    if (i + 1 == writes || map[i + 1].phase != w.phase) add(n);
    // Only the write that completes a command on a known sector counts; the command's earlier
    // writes do not.
    if (!w.commandEnd || w.sector < 0 || w.sector >= sim::layout::sector_count()) continue;
    if (w.command == Command::kErase) {
      add(n);
      add(n + 1);
    }
    if (w.command == Command::kProgram) {
      // 0 means no program seen yet, which is free for this because writes count from 1.
      if (firstProgram[w.sector] == 0) firstProgram[w.sector] = n;
      lastProgram[w.sector] = n;
    }
  }
  for (uint64_t n : firstProgram) add(n);
  for (uint64_t n : lastProgram) {
    add(n);
    // For a sector never programmed, 0 + 1 would name write 1.
    if (n) add(n + 1);
  }
  return chosen;
}

// Empty both when the prefix differs and when nothing follows it, so a bare "every:" falls through
// to the list of write numbers in choose_points.
std::string count_part(const std::string& spec, const std::string& prefix) {
  return spec.compare(0, prefix.size(), prefix) == 0 ? spec.substr(prefix.size()) : std::string();
}

}  // namespace

std::vector<CutPoint> choose_points(const std::string& spec, const CleanRun& clean, uint64_t seed) {
  const uint64_t writes = clean.writeMap.size();
  if (writes == 0) throw CliError("--points: the clean run makes no flash writes, there is nothing to cut");
  std::vector<CutPoint> points;
  auto from_writes = [&](const std::set<uint64_t>& chosen) {
    for (uint64_t n : chosen) points.push_back(after_write(clean, n));
  };

  if (spec == "edges") {
    from_writes(edges(clean));
  } else if (spec == "all") {
    for (uint64_t n = 1; n <= writes; ++n) points.push_back(after_write(clean, n));
  } else if (std::string k = count_part(spec, "every:"); !k.empty()) {
    const uint64_t step = parse_number("--points every:K", k);
    if (step == 0) throw CliError("--points every:K: K is at least 1");
    // With 250 writes, every:100 cuts after writes 100 and 200. A K above the number of writes
    // chooses nothing and ends in the error below.
    for (uint64_t n = step; n <= writes; n += step) points.push_back(after_write(clean, n));
  } else if (std::string c = count_part(spec, "random:"); !c.empty()) {
    // The cap lets the drawing end: there are only as many distinct writes as the run has, and
    // duplicates do not count.
    const uint64_t count = std::min(parse_number("--points random:N", c), writes);
    Draw draw(seed);
    std::set<uint64_t> chosen;
    while (chosen.size() < count) chosen.insert(1 + draw.below(writes));
    from_writes(chosen);
  } else if (std::string t = count_part(spec, "random-time:"); !t.empty()) {
    // Capped for the same reason, and it also keeps a run of zero length from calling below with
    // bound 0.
    const uint64_t count = std::min(parse_number("--points random-time:N", t), clean.timeNs);
    // The changed seed keeps these draws from following the sequence random:N gets from the same
    // campaign seed.
    Draw draw(seed ^ 0x7431ull);
    std::set<uint64_t> chosen;
    while (chosen.size() < count) chosen.insert(draw.below(clean.timeNs));
    for (uint64_t at : chosen) points.push_back({writes_before(clean, at), true, at});
  } else {
    std::set<uint64_t> chosen;
    size_t start = 0;
    // Running up to and including size() makes a trailing comma, or an empty text, yield an empty
    // item for parse_number instead of being passed over.
    while (start <= spec.size()) {
      size_t comma = spec.find(',', start);
      if (comma == std::string::npos) comma = spec.size();
      const uint64_t n = parse_number("--points", spec.substr(start, comma - start));
      if (n == 0 || n > writes)
        throw CliError("--points: write " + std::to_string(n) + " is not one of the clean run's " +
                       std::to_string(writes) + " flash writes (1 to " + std::to_string(writes) + ")");
      chosen.insert(n);
      start = comma + 1;
    }
    from_writes(chosen);
  }
  if (points.empty()) throw CliError("--points " + spec + ": no cut point chosen");
  return points;
}

// Made from the cut itself and not from its index, so the same cut gets the same seed under
// another --points text. The time is inverted to keep a cut at 5 ns apart from one after write 5.
uint64_t point_seed(uint64_t campaignSeed, const CutPoint& cut) {
  return splitmix64(campaignSeed ^ splitmix64(cut.atTime ? ~cut.timeNs : cut.afterWrites));
}

std::pair<unsigned, unsigned> parse_shard(const std::string& text, const std::string& what) {
  const size_t slash = text.find('/');
  const auto part = [&](size_t from, size_t to) {
    return sim::read_number(text.substr(from, to - from), kMaxShards, sim::Digits::kDecimal);
  };
  // Without a slash, slash + 1 wraps to 0 and both parts read the whole text; the npos test that
  // follows refuses it.
  const sim::NumberText k = part(0, slash), n = part(slash + 1, text.size());
  if (slash == std::string::npos || k.status != sim::NumberText::kNumber ||
      n.status != sim::NumberText::kNumber)
    throw CliError(what + ": '" + escaped_text(text) + "' is not K/N (two decimal numbers, N at most " +
                   std::to_string(kMaxShards) + ")");
  // This refuses N = 0 too, as any K from 1 up is above it, so a parsed shard count can be divided
  // by.
  if (k.value == 0 || k.value > n.value) throw CliError(what + ": K runs from 1 to N, not " + text);
  return {static_cast<unsigned>(k.value), static_cast<unsigned>(n.value)};
}

// Counts what shard_indices lists. Of 10 points in 3 shards, shard 1 gets (10 - 1) / 3 + 1 = 4,
// shards 2 and 3 get 3 each. The test comes first because totalPoints - shard would wrap when
// there are fewer points than the shard's number.
uint64_t shard_size(uint64_t totalPoints, unsigned shard, unsigned shards) {
  return totalPoints < shard ? 0 : (totalPoints - shard) / shards + 1;
}

// Deals the points out in turn, so each shard covers the whole run: shard 2 of 3 takes 1, 4, 7 and
// so on. shard must be at least 1.
std::vector<uint64_t> shard_indices(uint64_t totalPoints, unsigned shard, unsigned shards) {
  std::vector<uint64_t> indices;
  for (uint64_t i = shard - 1; i < totalPoints; i += shards) indices.push_back(i);
  return indices;
}

}  // namespace flashupd
