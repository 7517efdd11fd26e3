#include "cli/sweep_json.h"

#include "cli/cli_error.h"

namespace flashupd {

namespace {

Json window_json(const Window& w) {
  return {{"time_ns", w.timeNs},
          {"writes", w.writes},
          {"time_share", w.timeShare},
          {"write_share", w.writeShare}};
}

template <typename Enum, size_t N>
Enum enum_from(const std::string& text, const Enum (&values)[N], const char* (*name)(Enum),
               const std::string& what) {
  for (Enum v : values)
    if (text == name(v)) return v;
  throw CliError(what + ": '" + text + "' is not a known name");
}

constexpr Phase kPhases[] = {Phase::kIdentify,  Phase::kFpgaSector, Phase::kCodeErase,
                             Phase::kCodeWrite, Phase::kBootRegion, Phase::kOther};
constexpr sim::Engine kEngines[] = {sim::Engine::kHost, sim::Engine::kArm};
constexpr RegionState kStates[] = {RegionState::kOld, RegionState::kNew, RegionState::kErased,
                                   RegionState::kMixed};

}  // namespace

Json campaign_json(const SweepCampaign& c) {
  Json j;
  j["image"] = c.image;
  j["flash"] = c.flash;
  j["engine"] = sim::engine_name(c.engine);
  if (!c.cpu.empty()) j["cpu"] = c.cpu;
  if (c.cpuMhz != 0) j["cpu_clock_mhz"] = c.cpuMhz;
  j["points_spec"] = c.pointsSpec;
  j["seed"] = c.seed;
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
    if (p.cut.atTime) q["at_ns"] = p.cut.timeNs;
    q["time_ns"] = p.cut.timeNs;
    q["seed"] = p.seed;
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

SweepCampaign campaign_from_json(const Json& j, const std::string& what) {
  SweepCampaign c;
  try {
    c.image = j.at("image").get<std::string>();
    c.flash = j.at("flash").get<std::string>();
    c.engine = enum_from(j.at("engine").get<std::string>(), kEngines, sim::engine_name, what);
    if (j.contains("cpu")) c.cpu = j.at("cpu").get<std::string>();
    if (j.contains("cpu_clock_mhz")) c.cpuMhz = j.at("cpu_clock_mhz").get<uint64_t>();
    c.pointsSpec = j.at("points_spec").get<std::string>();
    c.seed = j.at("seed").get<uint64_t>();
    c.runOptions = j.at("run_options").get<std::vector<std::string>>();
    const std::string shard = j.at("shard").get<std::string>();
    if (std::sscanf(shard.c_str(), "%u/%u", &c.shard, &c.shards) != 2 || c.shard < 1 || c.shard > c.shards)
      throw CliError(what + ": shard '" + shard + "' is not K/N");
    c.totalPoints = j.at("total_points").get<uint64_t>();
    const Json& clean = j.at("clean");
    c.clean.outcome = clean.at("outcome").get<std::string>();
    c.clean.timeNs = clean.at("sim_time_ns").get<uint64_t>();
    c.clean.writes = clean.at("writes").get<uint64_t>();
    c.clean.lastWriteNs = clean.at("last_write_ns").get<uint64_t>();
    for (const Json& s : clean.at("phases"))
      c.clean.phases.push_back({enum_from(s.at("phase").get<std::string>(), kPhases, phase_name, what),
                                s.at("first_write").get<uint64_t>(), s.at("last_write").get<uint64_t>(),
                                s.at("start_ns").get<uint64_t>(), s.at("end_ns").get<uint64_t>()});
    for (const Json& q : j.at("points")) {
      PointResult p;
      p.index = q.at("index").get<uint64_t>();
      p.cut.afterWrites = q.at("after_writes").get<uint64_t>();
      p.cut.atTime = q.contains("at_ns");
      p.cut.timeNs = q.at("time_ns").get<uint64_t>();
      p.seed = q.at("seed").get<uint64_t>();
      p.phase = enum_from(q.at("phase").get<std::string>(), kPhases, phase_name, what);
      p.sector = q.at("sector").get<int>();
      for (int r = 0; r < kRegionCount; ++r)
        p.regions[r] = enum_from(q.at("regions").at(region_name(static_cast<Region>(r))).get<std::string>(),
                                 kStates, region_state_name, what);
      p.cutOutcome = q.at("cut_outcome").get<std::string>();
      p.rerunOutcome = q.at("rerun_outcome").get<std::string>();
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
