/*
 * Turns a campaign into JSON and reads such JSON back, for shard files that are to be merged. The
 * writer and the readers share the key names and the enum name functions, so a key or name changed
 * on one side has to change on the other. Reading goes in two steps: the head, which is all but
 * the points, and then the points added to it. A missing key or a wrong kind raises the JSON
 * library's exception, which both readers turn into a CliError naming the file. The values' own
 * checks throw CliError directly.
 */
#include "cli/sweep_json.h"

#include "base/cli_error.h"
#include "cli/sweep_points.h"
#include "sim/board_layout.h"
#include "sim/number_text.h"
#include "sim/run.h"

namespace flashupd {

namespace {

// Times and write counts go out as whole numbers, the two shares as fractions that the report
// multiplies by 100.
Json window_json(const Window& w) {
  return {{"time_ns", w.timeNs},
          {"writes", w.writes},
          {"time_share", w.timeShare},
          {"write_share", w.writeShare}};
}

// Finds the value by comparing text with what name gives for each candidate, so the spelling is
// the one the writer used. Only the values listed in the array can be found, and the comparison is
// exact, case included.
template <typename Enum, size_t N>
Enum enum_from(const std::string& text, const Enum (&values)[N], const char* (*name)(Enum),
               const std::string& what) {
  for (Enum v : values)
    if (text == name(v)) return v;
  throw CliError(what + ": '" + escaped_text(text) + "' is not a known name");
}

// Whole numbers exactly: 1.5, -1 or 1e3 are no count of writes or nanoseconds.
uint64_t whole_number(const Json& j, const char* key, const std::string& what) {
  const Json& v = j.at(key);
  // The JSON library keeps a non-negative integer literal as unsigned. A negative number, a
  // fraction, an exponent form or an integer too large for 64 bits is stored as another kind and
  // refused here, before get could convert it silently.
  if (!v.is_number_unsigned())
    throw CliError(what + ": " + key + " is " + escaped_text(v.dump()) + ", not a whole number");
  return v.get<uint64_t>();
}

// A seed is written as a decimal string (64 bits do not survive a double); an
// older file's plain whole number still reads.
uint64_t seed_at(const Json& j, const std::string& what) {
  const Json& v = j.at("seed");
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_string()) {
    const sim::NumberText n = sim::read_number(v.get<std::string>(), UINT64_MAX, sim::Digits::kDecimal);
    if (n.status == sim::NumberText::kNumber) return n.value;
  }
  throw CliError(what + ": seed " + escaped_text(v.dump()) + " is not a whole number in decimal");
}

// Returns the pointer outcome_name gives, not one into text: the callers pass a temporary string
// that is gone after the statement. The loop counts up from 0 to kInterrupted, so an outcome
// placed after that one in the enum would be refused.
const char* outcome_from(const std::string& text, const std::string& what) {
  for (int o = 0; o <= static_cast<int>(sim::Outcome::kInterrupted); ++o)
    if (text == sim::outcome_name(static_cast<sim::Outcome>(o)))
      return sim::outcome_name(static_cast<sim::Outcome>(o));
  throw CliError(what + ": '" + escaped_text(text) + "' is not an outcome of a run");
}

Phase phase_from(const std::string& text, const std::string& what) {
  if (const std::optional<Phase> phase = phase_from_name(text)) return *phase;
  throw CliError(what + ": '" + escaped_text(text) + "' is not a known name");
}

// What the readers accept. An engine or state added to its enum but not here would be written and
// then refused on reading.
constexpr sim::Engine kEngines[] = {sim::Engine::kHost, sim::Engine::kArm};
constexpr RegionState kStates[] = {RegionState::kOld, RegionState::kNew, RegionState::kErased,
                                   RegionState::kMixed};

}  // namespace

// The clean run's write map is not written, only its totals and phases, so a campaign read back
// cannot be handed to choose_points, which needs the map.
Json campaign_json(const SweepCampaign& c) {
  Json j;
  j["image"] = c.image;
  j["flash"] = c.flash;
  j["engine"] = sim::engine_name(c.engine);
  // The processor name and clock are left out when not set, and the reader keeps its defaults when
  // the keys are absent.
  if (!c.cpu.empty()) j["cpu"] = c.cpu;
  if (c.cpuMhz != 0) j["cpu_clock_mhz"] = c.cpuMhz;
  j["points_spec"] = c.pointsSpec;
  j["seed"] = std::to_string(c.seed);
  j["run_options"] = c.runOptions;
  j["shard"] = std::to_string(c.shard) + "/" + std::to_string(c.shards);
  j["total_points"] = c.totalPoints;
  Json phases = Json::array();
  for (const PhaseSpan& s : c.clean.phases)
    phases.push_back({{"phase", phase_name(s.phase)},
                      {"first_write", s.firstWrite},
                      {"last_write", s.lastWrite},
                      {"start_ns", s.startNs},
                      {"end_ns", s.endNs}});
  j["clean"] = {{"outcome", c.clean.outcome},
                {"sim_time_ns", c.clean.timeNs},
                {"writes", c.clean.writes},
                {"last_write_ns", c.clean.lastWriteNs},
                {"phases", phases}};
  // The figures are for whoever reads the JSON. Neither reader below takes them back, so a
  // campaign read from a file needs its figures computed anew.
  const SweepFigures& f = c.figures;
  j["figures"] = {{"tried", f.tried},
                  {"converged", f.converged},
                  {"failed", f.failed},
                  {"not_exercised", f.notExercised},
                  {"boot_bricked", window_json(f.bootBricked)},
                  {"fpga_bricked", window_json(f.fpgaBricked)},
                  {"any_mixed", window_json(f.anyMixed)}};
  Json points = Json::array();
  for (const PointResult& p : c.points) {
    Json q;
    q["index"] = p.index;
    q["after_writes"] = p.cut.afterWrites;
    // The presence of at_ns is what marks a cut made at a time rather than after a write. The
    // reader sets atTime from the key alone, so it must not be written for a cut after a write,
    // whose time is in time_ns.
    if (p.cut.atTime) q["at_ns"] = p.cut.timeNs;
    q["time_ns"] = p.cut.timeNs;
    q["seed"] = std::to_string(p.seed);
    q["phase"] = phase_name(p.phase);
    q["sector"] = p.sector;
    Json regions;
    for (int r = 0; r < kRegionCount; ++r)
      regions[region_name(static_cast<Region>(r))] = region_state_name(p.regions[r]);
    q["regions"] = regions;
    q["cut_outcome"] = p.cutOutcome;
    q["rerun_outcome"] = p.rerunOutcome;
    q["converged"] = p.converged;
    if (!p.replay.empty()) q["replay"] = p.replay;
    points.push_back(q);
  }
  j["points"] = points;
  return j;
}

// Fills everything but points and figures. Only Json::exception is caught, so a CliError from one
// of the checks passes through with its own, more exact message.
SweepCampaign campaign_head_from_json(const Json& j, const std::string& what) {
  SweepCampaign c;
  try {
    c.image = j.at("image").get<std::string>();
    c.flash = j.at("flash").get<std::string>();
    c.engine = enum_from(j.at("engine").get<std::string>(), kEngines, sim::engine_name, what);
    if (j.contains("cpu")) c.cpu = j.at("cpu").get<std::string>();
    if (j.contains("cpu_clock_mhz")) c.cpuMhz = whole_number(j, "cpu_clock_mhz", what);
    c.pointsSpec = j.at("points_spec").get<std::string>();
    c.seed = seed_at(j, what);
    c.runOptions = j.at("run_options").get<std::vector<std::string>>();
    // The shard is checked as on the command line: "2/4" gives shard 2 of 4, while "0/4" and "5/4"
    // are refused.
    const auto [shard, shards] = parse_shard(j.at("shard").get<std::string>(), what + ": shard");
    c.shard = shard;
    c.shards = shards;
    c.totalPoints = whole_number(j, "total_points", what);
    const Json& clean = j.at("clean");
    c.clean.outcome = outcome_from(clean.at("outcome").get<std::string>(), what);
    c.clean.timeNs = whole_number(clean, "sim_time_ns", what);
    c.clean.writes = whole_number(clean, "writes", what);
    c.clean.lastWriteNs = whole_number(clean, "last_write_ns", what);
    for (const Json& s : clean.at("phases"))
      c.clean.phases.push_back({phase_from(s.at("phase").get<std::string>(), what),
                                whole_number(s, "first_write", what), whole_number(s, "last_write", what),
                                whole_number(s, "start_ns", what), whole_number(s, "end_ns", what)});
  } catch (const Json::exception& e) {
    throw CliError(what + ": not a sweep result (" + e.what() + ")");
  }
  return c;
}

// The head is read first, so a file with a bad head is reported for that before its points are
// looked at.
SweepCampaign campaign_from_json(const Json& j, const std::string& what) {
  SweepCampaign c = campaign_head_from_json(j, what);
  try {
    for (const Json& q : j.at("points")) {
      PointResult p;
      p.index = whole_number(q, "index", what);
      p.cut.afterWrites = whole_number(q, "after_writes", what);
      p.cut.atTime = q.contains("at_ns");
      p.cut.timeNs = whole_number(q, "time_ns", what);
      // The writer fills at_ns and time_ns from the same field, so two different values mean the
      // file was altered or damaged, and neither can be preferred.
      if (p.cut.atTime && whole_number(q, "at_ns", what) != p.cut.timeNs)
        throw CliError(what + ": point " + std::to_string(p.index) + " is cut at two times");
      p.seed = seed_at(q, what);
      p.phase = phase_from(q.at("phase").get<std::string>(), what);
      // A sector of -1 means the point has none, and the report then leaves it out of the title.
      // The range is checked on 64 bits before narrowing to int: 4294967296 would otherwise become
      // sector 0.
      const Json& sector = q.at("sector");
      if (!sector.is_number_integer() || sector.get<int64_t>() < -1 ||
          sector.get<int64_t>() >= sim::layout::sector_count())
        throw CliError(what + ": sector " + escaped_text(sector.dump()) + " is not -1 or one of the " +
                       std::to_string(sim::layout::sector_count()) + " sectors");
      p.sector = sector.get<int>();
      // Each region must be there, since at throws on a missing one. Keys for other regions are
      // ignored.
      for (int r = 0; r < kRegionCount; ++r)
        p.regions[r] = enum_from(q.at("regions").at(region_name(static_cast<Region>(r))).get<std::string>(),
                                 kStates, region_state_name, what);
      p.cutOutcome = outcome_from(q.at("cut_outcome").get<std::string>(), what);
      p.rerunOutcome = outcome_from(q.at("rerun_outcome").get<std::string>(), what);
      p.converged = q.at("converged").get<bool>();
      if (q.contains("replay")) p.replay = q.at("replay").get<std::vector<std::string>>();
      c.points.push_back(std::move(p));
    }
  } catch (const Json::exception& e) {
    throw CliError(what + ": not a sweep result (" + e.what() + ")");
  }
  return c;
}

}  // namespace flashupd
