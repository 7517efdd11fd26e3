#include "cli/sweep_shard.h"

#include <algorithm>
#include <set>

#include "base/cli_error.h"
#include "base/json_out.h"
#include "cli/board_options.h"
#include "cli/sweep_figures.h"
#include "cli/sweep_json.h"
#include "cli/sweep_points.h"
#include "cli/sweep_replay.h"

namespace flashupd {

namespace {

// What a shard file holds before its points: names, options and the clean run's
// phases. Our own files need a few KiB of it.
constexpr uint64_t kShardHeadBytes = uint64_t{1} << 20;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// The points a campaign can have: one a write, or with moments drawn in time one a
// nanosecond of the clean run.
uint64_t most_points(const SweepCampaign& c) {
  return c.pointsSpec.rfind("random-time:", 0) == 0 ? c.clean.timeNs : c.clean.writes;
}

// The members before the points, each against the others. The board options
// become the checked values the replay commands are written from.
void check_head(SweepCampaign& c, const std::string& what) {
  if (c.clean.writes == 0) throw CliError(what + ": the clean run made no flash writes, nothing was cut");
  if (c.clean.lastWriteNs > c.clean.timeNs)
    throw CliError(what + ": the clean run's last write comes after its end");
  for (const PhaseSpan& s : c.clean.phases)
    if (s.firstWrite == 0 || s.firstWrite > s.lastWrite || s.lastWrite > c.clean.writes ||
        s.startNs > s.endNs)
      throw CliError(what + ": a phase of the clean run lies outside its " + std::to_string(c.clean.writes) +
                     " writes");
  if (c.totalPoints == 0 || c.totalPoints > most_points(c))
    throw CliError(what + ": " + std::to_string(c.totalPoints) + " points are more than a campaign of " +
                   std::to_string(c.clean.writes) + " writes can have");
  if (c.shards > c.totalPoints)
    throw CliError(what + ": " + std::to_string(c.shards) + " shards of a campaign of " +
                   std::to_string(c.totalPoints) + " points");

  const RunCommandOptions o = board_options_from_words(c.runOptions, what + ": run_options");
  if (!o.engine || *o.engine != c.engine)
    throw CliError(what + ": the run options do not name the campaign's engine, " +
                   sim::engine_name(c.engine));
  const bool arm = c.engine == sim::Engine::kArm;
  if (arm ? !emu::parse_cpu(c.cpu) : !c.cpu.empty())
    throw CliError(what + ": cpu '" + escaped_text(c.cpu) + "' is not a CPU of the " +
                   sim::engine_name(c.engine) + " engine");
  if (o.cpu && emu::cpu_name(*o.cpu) != c.cpu)
    throw CliError(what + ": the run options name another CPU than " + c.cpu);
  if (board_numbers(o).cpuMhz != c.cpuMhz || (!arm && c.cpuMhz != 0))
    throw CliError(what + ": the run options name another CPU clock than cpu_clock_mhz");
  c.runOptions = board_replay_words(o, c.engine);
}

// The most bytes a shard of this campaign holds: the part before the points, and
// for each of its points the keys and numbers and two replay commands, which name
// the image, the flash and the options, shell-quoted (up to four bytes a byte) and
// written as JSON (up to six).
uint64_t shard_file_limit(const SweepCampaign& c) {
  uint64_t named = c.image.size() + c.flash.size();
  for (const std::string& w : c.runOptions) named += w.size() + 1;
  const uint64_t point =
      saturating_add(1024, saturating_mul(12, saturating_add(saturating_mul(4, named), 256)));
  return saturating_add(kShardHeadBytes, saturating_mul(shard_size(c.totalPoints, c.shard, c.shards), point));
}

// The members before "points" in the file's first bytes, without reading the rest.
Json head_members(const Bytes& head, const std::string& what) {
  struct HeadEnd {};
  Json members = Json::object();
  std::string key;
  try {
    const Json whole =
        Json::parse(head.begin(), head.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
          if (depth != 1) return true;
          if (event == Json::parse_event_t::key) {
            key = parsed.get<std::string>();
            if (key == "points") throw HeadEnd{};
          } else if (event == Json::parse_event_t::value || event == Json::parse_event_t::object_end ||
                     event == Json::parse_event_t::array_end) {
            members[key] = parsed;
          }
          return true;
        });
    (void)whole;  // the whole file in its first bytes, without its points: no shard
  } catch (const HeadEnd&) {
    if (members.contains("total_points") && members.contains("clean")) return members;
  } catch (const Json::exception&) {
  }
  throw CliError(what + ": its first " + std::to_string(kShardHeadBytes) +
                 " bytes do not hold the campaign ahead of its points, as sweep writes it");
}

// The shards from 1 to n that seen (sorted) lacks, as ranges: as long as seen, whatever n.
std::string missing_text(const std::set<unsigned>& seen, unsigned n) {
  std::vector<unsigned> bounds;  // first and last of each gap
  unsigned next = 1;
  for (unsigned k : seen) {
    if (k > next) bounds.insert(bounds.end(), {next, k - 1});
    next = k + 1;
  }
  if (next <= n) bounds.insert(bounds.end(), {next, n});
  std::string t;
  for (size_t i = 0; i < bounds.size(); i += 2) {
    if (!t.empty()) t += ", ";
    t += bounds[i] == bounds[i + 1] ? std::to_string(bounds[i])
                                    : std::to_string(bounds[i]) + "-" + std::to_string(bounds[i + 1]);
  }
  return t;
}

bool same_campaign(const SweepCampaign& a, const SweepCampaign& b) {
  return a.image == b.image && a.flash == b.flash && a.engine == b.engine && a.cpu == b.cpu &&
         a.cpuMhz == b.cpuMhz && a.pointsSpec == b.pointsSpec && a.seed == b.seed &&
         a.totalPoints == b.totalPoints && a.shards == b.shards && a.runOptions == b.runOptions &&
         a.clean.outcome == b.clean.outcome && a.clean.writes == b.clean.writes &&
         a.clean.timeNs == b.clean.timeNs && a.clean.lastWriteNs == b.clean.lastWriteNs &&
         a.clean.phases == b.clean.phases;
}

}  // namespace

SweepCampaign shard_from_text(const Bytes& text, const std::string& what) {
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    throw CliError(what + ": not JSON");
  }
  SweepCampaign c = campaign_from_json(j, what);
  check_head(c, what);
  // Exactly its slice of the points, in order: the K-th, the (K+N)-th, ...
  const uint64_t expected = shard_size(c.totalPoints, c.shard, c.shards);
  if (c.points.size() != expected)
    throw CliError(what + ": shard " + std::to_string(c.shard) + "/" + std::to_string(c.shards) + " of " +
                   std::to_string(c.totalPoints) + " points holds " + std::to_string(expected) +
                   " points, this file " + std::to_string(c.points.size()));
  for (size_t i = 0; i < c.points.size(); ++i) {
    PointResult& p = c.points[i];
    const std::string point = what + ": point " + std::to_string(p.index);
    if (p.index != c.shard - 1 + i * uint64_t{c.shards})
      throw CliError(point + " is not the shard's point " +
                     std::to_string(c.shard - 1 + i * uint64_t{c.shards}));
    if (p.cut.afterWrites > c.clean.writes || (!p.cut.atTime && p.cut.afterWrites == 0) ||
        p.cut.timeNs > c.clean.timeNs)
      throw CliError(point + " is cut outside the clean run's writes and time");
    if (p.seed != point_seed(c.seed, p.cut))
      throw CliError(point + ": its seed is not the one the campaign's seed gives it");
    if (p.converged && p.rerunOutcome != c.clean.outcome)
      throw CliError(point + " converged with another outcome than the clean run's");
    // Made again from the checked values: a shard's own strings are never given as commands.
    p.replay = p.converged ? std::vector<std::string>{} : replay_commands(c, p);
  }
  return c;
}

uint64_t shard_read_limit(const Bytes& head, const std::string& what) {
  SweepCampaign c = campaign_head_from_json(head_members(head, what), what);
  check_head(c, what);
  return shard_file_limit(c);
}

SweepCampaign read_shard_file(const std::string& path) {
  Bytes bytes = read_input_head(path, kShardHeadBytes + 1);
  if (bytes.size() > kShardHeadBytes) {
    // A large file: what its campaign says it holds decides how much of it is read.
    const uint64_t limit = shard_read_limit(bytes, path);
    bytes = read_input(path, limit,
                       "a shard of its campaign can hold, by what its members before the points say");
  }
  return shard_from_text(bytes, path);
}

SweepCampaign merge_shards(std::vector<SweepCampaign> parts, const std::vector<std::string>& names) {
  if (parts.empty()) throw CliError("sweep-merge: no shard files given");
  SweepCampaign merged = parts[0];
  merged.points.clear();
  std::set<unsigned> seen;
  for (size_t i = 0; i < parts.size(); ++i) {
    SweepCampaign& part = parts[i];
    if (!same_campaign(part, merged))
      throw CliError(names[i] + ": a shard of another campaign than " + names[0]);
    if (!seen.insert(part.shard).second)
      throw CliError(names[i] + ": shard " + std::to_string(part.shard) + "/" + std::to_string(part.shards) +
                     " given twice");
    for (PointResult& p : part.points) merged.points.push_back(std::move(p));
  }
  if (seen.size() != merged.shards)
    throw CliError("sweep-merge: missing shards " + missing_text(seen, merged.shards) + " of " +
                   std::to_string(merged.shards));
  std::sort(merged.points.begin(), merged.points.end(),
            [](const PointResult& a, const PointResult& b) { return a.index < b.index; });
  bool whole = merged.points.size() == merged.totalPoints;
  for (size_t i = 0; whole && i < merged.points.size(); ++i) whole = merged.points[i].index == i;
  if (!whole)
    throw CliError("sweep-merge: the shards do not hold each of the campaign's " +
                   std::to_string(merged.totalPoints) + " points once");
  merged.shard = 1;
  merged.shards = 1;
  merged.figures = compute_figures(merged.clean, merged.points);
  return merged;
}

}  // namespace flashupd
