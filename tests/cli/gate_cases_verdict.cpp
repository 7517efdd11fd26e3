// Verdicts that must rest on something exercised: the fault matrix's cases, and
// power cuts asked for that never come.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "gate_cases.h"

namespace clitest {

namespace {

using nlohmann::json;

// The update a new user tries first: the demo's image over the flash an older
// image (the demo's payloads, each 4096 bytes shorter) left, on the host engine.
struct DemoOverOlder {
  std::string image, oldFlash;
};

DemoOverOlder demo_over_older(const ScratchDir& dir) {
  const std::string demo = dir.path("demo");
  Outcome r = flashupd({"demo", "--out", demo});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> older;
  for (const char* name : {"uboot", "linux", "rom", "fpga", "boot"}) {
    Bytes bytes = read_bytes(demo + "/" + name + ".bin");
    bytes.resize(bytes.size() - 4096);
    older[name] = dir.path(std::string("old-") + name + ".bin");
    write_bytes(older[name], bytes);
  }
  const Payloads p{older["uboot"], older["linux"], older["rom"], older["fpga"], older["boot"]};
  EXPECT_EQ(flashupd(pack_args(p, dir.path("old.elf"))).status, 0);
  const DemoOverOlder d{demo + "/update.elf", dir.path("old-flash.bin")};
  r = flashupd({"run", dir.path("old.elf"), "--engine", "host", "--flash-out", d.oldFlash, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return d;
}

// The region of a flash offset, as the matrix names them.
std::string region_of(uint32_t offset) {
  return offset < 0xE000 ? "boot" : offset < 0x10000 ? "sector7" : offset < 0x20000 ? "fpga" : "code";
}

uint32_t sector_start(int sector) { return sector < 8 ? sector * 0x2000u : (sector - 7) * 0x10000u; }

void matrix_cases_take_effect_where_the_update_acts(const ScratchDir& dir) {
  const DemoOverOlder d = demo_over_older(dir);
  Outcome m =
      flashupd({"sweep", d.image, "--engine", "host", "--flash", d.oldFlash, "--faults", "matrix", "--json"});
  ASSERT_EQ(m.status, 0) << m.err;
  const json matrix = parse_json(m.out);
  EXPECT_EQ(matrix["not_exercised"], 0);
  EXPECT_EQ(matrix["false_successes"], 0);

  // What the clean update really does, from its own run: the sectors it erased,
  // and the words it left with a 0 bit in the sectors it wrote.
  const std::string cleanFlash = dir.path("clean.bin");
  Outcome c = flashupd(
      {"run", d.image, "--engine", "host", "--flash", d.oldFlash, "--flash-out", cleanFlash, "--json"});
  ASSERT_EQ(c.status, 0) << c.err;
  const json clean = parse_json(c.out);
  const Bytes flash = read_bytes(cleanFlash);
  std::map<std::string, std::set<uint32_t>> erased, words;  // by region
  for (int s : clean["erased"]) erased[region_of(sector_start(s))].insert(uint32_t(s));
  for (int s : clean["written"])
    for (uint32_t at = sector_start(s); at < sector_start(s + 1); at += 2)
      if ((flash[at] | flash[at + 1] << 8) != 0xFFFF) words[region_of(at)].insert(at);

  for (const json& k : matrix["faults"]) {
    const std::string spec = k["fault"];
    SCOPED_TRACE(spec);
    EXPECT_TRUE(k["took_effect"].get<bool>()) << k.value("why", "");
    EXPECT_GE(k.value("times", 0), 1);
    EXPECT_FALSE(k.value("text", "").empty());
    const bool erase = spec.rfind("erase", 0) == 0;
    const uint32_t where = uint32_t(std::stoul(spec.substr(spec.find('@') + 1), nullptr, 0));
    const std::set<uint32_t>& places = (erase ? erased : words)[k["region"]];
    ASSERT_FALSE(places.empty());
    EXPECT_TRUE(places.count(where));
    if (k["place"] == "first") {
      EXPECT_EQ(where, *places.begin());
    } else if (k["place"] == "last") {
      EXPECT_EQ(where, *places.rbegin());
    }
  }
  EXPECT_EQ(matrix["faults"].size(), 75u);  // every region and kind has its three places here
}

void power_cut_that_never_comes_is_reported(const ScratchDir& dir) {
  const std::string image = dir.path("update.elf");
  ASSERT_EQ(pack_small_image(dir, image).status, 0);
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", image, "--engine", "host", "--flash-out", dir.path("out.bin")};
    args.insert(args.end(), extra.begin(), extra.end());
    return flashupd(args);
  };
  Outcome far = run({"--power-cut-after-writes", "99999999", "--json"});
  ASSERT_EQ(far.status, 0) << far.err;  // the update's own outcome: it returned
  const json j = parse_json(far.out);
  ASSERT_EQ(j["power_cuts"].size(), 1u);
  const json cut = j["power_cuts"][0];
  EXPECT_EQ(cut["after_writes"], 99999999);
  EXPECT_EQ(cut["came"], false);
  EXPECT_EQ(cut["t_ns"], j["sim_time_ns"]);
  const uint64_t writes = cut["flash_writes"];
  EXPECT_EQ(cut["why"], "the run ended (returned) after " + std::to_string(writes) + " flash writes");

  // The count is the run's own: a cut after its last write comes, one after that does not.
  const json last = parse_json(run({"--power-cut-after-writes", std::to_string(writes), "--json"}).out);
  EXPECT_EQ(last["outcome"], "power-cut");
  EXPECT_EQ(last["power_cuts"][0]["came"], true);
  EXPECT_EQ(last["power_cuts"][0]["flash_writes"], writes);
  const json beyond = parse_json(run({"--power-cut-after-writes", std::to_string(writes + 1), "--json"}).out);
  EXPECT_EQ(beyond["outcome"], "returned");
  EXPECT_EQ(beyond["power_cuts"][0]["came"], false);

  // The summary says it, and a moment past the run's end alike.
  EXPECT_NE(run({"--power-cut-after-writes", "99999999"})
                .out.find("power cut:  after write 99999999: never came: the run ended (returned) after " +
                          std::to_string(writes) + " flash writes"),
            std::string::npos);
  const uint64_t endNs = j["sim_time_ns"];
  const json late = parse_json(run({"--power-cut-at-ns", std::to_string(endNs * 10), "--json"}).out);
  EXPECT_EQ(late["power_cuts"][0]["at_ns"], endNs * 10);
  EXPECT_EQ(late["power_cuts"][0]["came"], false);
  EXPECT_NE(late["power_cuts"][0]["why"].get<std::string>().find("the run ended (returned) at "),
            std::string::npos);
}

}  // namespace

std::vector<GateCase> verdict_gate_cases() {
  return {
      {"MatrixCasesTakeEffectWhereTheUpdateActs",
       "6 of 75 cases (erase-*@70 on a sector never erased, weak@0x1FFFE:1..3 on a word programmed 0xFFFF) "
       "passed with an empty error line, exit 0, and no took_effect in the JSON",
       matrix_cases_take_effect_where_the_update_acts},
      {"PowerCutThatNeverComesIsReported",
       "--power-cut-after-writes 99999999 on a run of 3,916,030 writes returned 0 and said nothing of the "
       "cut",
       power_cut_that_never_comes_is_reported},
  };
}

}  // namespace clitest
