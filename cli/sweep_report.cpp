/*
 * Builds the campaign's HTML page: a summary, a drawing of the clean run with the cuts beneath it,
 * and the points that did not converge. The drawing grows downwards through one running height, y,
 * which each row function moves on by what it drew, so the order of the calls is the layout. The
 * clean run's rows, the cut rows and the axis share one end time, so that a cut stands under the
 * moment of the run it hit.
 */
#include "cli/sweep_report.h"

#include <algorithm>
#include <cstdio>

#include "cli/html_page.h"
#include "cli/html_report.h"
#include "cli/run_command.h"

namespace flashupd {

namespace {

using namespace page;

const char* state_colour(RegionState s) {
  switch (s) {
    case RegionState::kOld:
      return "#bdbdbd";
    case RegionState::kNew:
      return "#43a047";
    case RegionState::kErased:
      return "#f2cf5b";
    case RegionState::kMixed:
      return "#7b1fa2";
  }
  return "#000";
}

// Neither the old content nor the new, so nothing usable is there.
bool bricked(RegionState s) { return s == RegionState::kErased || s == RegionState::kMixed; }

// Takes a fraction: 0.01234 gives "1.234 %".
std::string percent(double share) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f %%", share * 100);
  return buf;
}

std::string window_text(const Window& w) {
  return seconds(w.timeNs) + " (" + percent(w.timeShare) + " of the run), " + std::to_string(w.writes) +
         " writes (" + percent(w.writeShare) + ")";
}

// Holds a pointer into the campaign's points, so the campaign must stay alive and its points
// unmoved while the list is in use.
struct TimedPoint {
  uint64_t t;
  const PointResult* point;
};

// Each point stands for the time from its cut to the next point's.
std::vector<TimedPoint> by_time(const SweepCampaign& c) {
  std::vector<TimedPoint> v;
  for (const PointResult& p : c.points) v.push_back({p.cut.timeNs, &p});
  // Stable, so that points at the same time keep the campaign's order.
  std::stable_sort(v.begin(), v.end(), [](const TimedPoint& a, const TimedPoint& b) { return a.t < b.t; });
  return v;
}

// One line of text for a point, used for the tooltips in the drawing and for the entries of the
// failure list.
std::string point_title(const PointResult& p) {
  std::string t = "point " + std::to_string(p.index) + ": cut " +
                  (p.cut.atTime ? "at " + seconds(p.cut.timeNs)
                                : "after write " + std::to_string(p.cut.afterWrites) + " (" +
                                      seconds(p.cut.timeNs) + ")") +
                  ", " + phase_title(p.phase);
  if (p.sector >= 0) t += " sector " + std::to_string(p.sector);
  t += "; left";
  for (int r = 0; r < kRegionCount; ++r)
    t += std::string(" ") + region_name(static_cast<Region>(r)) + " " + region_state_name(p.regions[r]);
  // Tested before converged: when the power cut never came, the point says nothing about recovery.
  if (!p.exercised()) return t + "; not exercised: the cut never came, the run ended " + p.cutOutcome;
  return t + "; " + (p.converged ? "converged" : "did NOT converge: " + p.rerunOutcome);
}

// Draws the cut marks, one strip per region and the brick window, and leaves y below them. end is
// the right edge of the time scale and must be the one used for the clean run's rows.
std::string cut_rows(const SweepCampaign& c, uint64_t end, double& y) {
  TimeScale tl{end};
  std::vector<TimedPoint> pts = by_time(c);
  std::string body;
  auto name = [&](const std::string& n, double yy) { body += text_at(4, yy, n, " class=\"rowname\""); };
  // A point's state holds until the next point in time, and the last point's until the end of the
  // run.
  auto stretch_end = [&](size_t i) { return i + 1 < pts.size() ? pts[i + 1].t : end; };

  name("cuts", y + 13);
  body += rect(kLeft, y, kWidth, 18, "#f7f7f7");
  for (const TimedPoint& tp : pts)
    body += titled(
        rect(tl.x(tp.t) - 0.5, y, 1.2, 18, tp.point->converged ? "#2e7d32" : "#d32f2f",
             std::string(" class=\"cut\" data-converged=\"") + (tp.point->converged ? "yes" : "no") + "\""),
        point_title(*tp.point));
  y += 24;
  for (int r = 0; r < kRegionCount; ++r) {
    name(region_name(static_cast<Region>(r)), y + 10);
    // Before the first write the flash is as it was.
    if (!pts.empty()) body += rect(kLeft, y, tl.w(0, pts[0].t), 12, state_colour(RegionState::kOld));
    for (size_t i = 0; i < pts.size(); ++i) {
      RegionState s = pts[i].point->regions[r];
      body += titled(
          rect(tl.x(pts[i].t), y, tl.w(pts[i].t, stretch_end(i)), 12, state_colour(s),
               std::string(" class=\"region-state\" data-region=\"") + region_name(static_cast<Region>(r)) +
                   "\" data-state=\"" + region_state_name(s) + "\""),
          point_title(*pts[i].point));
    }
    y += 15;
  }
  // The brick window: a cut at either end of the stretch leaves the boot region
  // or the FPGA sector neither old nor new.
  name("brick window", y + 10);
  body += rect(kLeft, y, kWidth, 12, "#f1f1f1");
  // Only the boot region and the FPGA sector count here; a half-written code region does not turn
  // the row red.
  auto bad = [](const PointResult& p) {
    return bricked(p.regions[static_cast<int>(Region::kBoot)]) ||
           bricked(p.regions[static_cast<int>(Region::kFpga)]);
  };
  // With points at 10, 20 and 30 and only the one at 20 bad, both 10-20 and 20-30 are painted,
  // since the change may lie anywhere between two points. The time before the first point is left
  // unpainted.
  for (size_t i = 0; i < pts.size(); ++i) {
    bool next_bad = i + 1 < pts.size() && bad(*pts[i + 1].point);
    if (bad(*pts[i].point) || next_bad)
      body += rect(tl.x(pts[i].t), y, tl.w(pts[i].t, stretch_end(i)), 12, "#d32f2f", " class=\"brick\"");
  }
  y += 20;
  return body;
}

// The state colours come from state_colour, but the two cut colours are repeated from cut_rows and
// must be changed in both places.
std::string legend() {
  std::string s = "<div class=\"legend\">";
  for (RegionState st : {RegionState::kOld, RegionState::kNew, RegionState::kErased, RegionState::kMixed})
    s += "<span><i style=\"background:" + std::string(state_colour(st)) + "\"></i>" + region_state_name(st) +
         "</span>";
  s += "<span><i style=\"background:#2e7d32\"></i>cut converged</span>";
  s += "<span><i style=\"background:#d32f2f\"></i>cut did not converge; brick window</span>";
  return s + "</div>";
}

std::string summary(const SweepCampaign& c) {
  const SweepFigures& f = c.figures;
  std::string s = "<section id=\"summary\"><dl>";
  // v is put in as markup, because the points item carries its own bold tags. Text from the
  // campaign therefore goes through html() at the call.
  auto item = [&](const char* k, const std::string& v, const char* id = nullptr) {
    s += std::string("<dt>") + k + "</dt><dd" + (id ? std::string(" id=\"") + id + "\"" : "") + ">" + v +
         "</dd>";
  };
  // The processor and clock are handed on even when not set, as empty text and 0.
  item("engine", html(engine_text(c.engine, c.cpu, c.cpuMhz)));
  item("flash before", c.flash.empty() ? "erased" : html(c.flash));
  item("points",
       html(c.pointsSpec) + ": " + std::to_string(f.tried) + " tried, " + std::to_string(f.converged) +
           " converged, <b>" + std::to_string(f.failed) + " did not</b>" +
           (f.notExercised ? ", <b>" + std::to_string(f.notExercised) + " not exercised</b>" : ""),
       "points");
  item("clean run", html(c.clean.outcome) + " after " + seconds(c.clean.timeNs) + ", " +
                        std::to_string(c.clean.writes) + " flash writes");
  item("boot region bricked", window_text(f.bootBricked), "boot-window");
  item("FPGA sector bricked", window_text(f.fpgaBricked), "fpga-window");
  item("some region mixed", window_text(f.anyMixed), "mixed-window");
  return s + "</dl></section>";
}

// Lists the points in the campaign's order, each with the commands that replay it. Selection is by
// converged alone, so a point not exercised is listed too if it is not marked converged.
std::string failures(const SweepCampaign& c) {
  std::string s = "<section id=\"failures\"><h2>Points that did not converge</h2>";
  bool any = false;
  std::string list = "<ul>";
  for (const PointResult& p : c.points) {
    if (p.converged) continue;
    any = true;
    list += "<li>" + html(point_title(p));
    for (const std::string& cmd : p.replay) list += "<br><code>" + html(cmd) + "</code>";
    list += "</li>";
  }
  // The list is closed only when it is used; otherwise the section says "none".
  return s + (any ? list + "</ul>" : "<p>none</p>") + "</section>";
}

}  // namespace

std::string sweep_report_html(const SweepCampaign& c, const RunStory& clean) {
  // A copy, because the end time is changed below and the caller's story must stay as it is.
  RunStory story = clean;
  // The later of the two ends, so that neither the run's rows nor the cuts go past the scale: ends
  // at 5 s and 7 s give a drawing of 7 s.
  uint64_t end = std::max(story.end_ns, c.clean.timeNs);
  story.end_ns = end;
  double y = 10;
  std::string body = run_timeline_rows(story, y);
  body += cut_rows(c, end, y);
  body += time_axis(end, y);
  // Room for the axis. y is now the full height of the drawing and goes into the viewBox, so a new
  // row has to be added before this point.
  y += 22;
  std::string s = summary(c);
  s += "<section id=\"timeline\"><h2>Cuts on the clean run's time line</h2><svg id=\"timeline-svg\" "
       "viewBox=\"0 0 " +
       num(kLeft + kWidth + 10) + " " + num(y) + "\">" + body + "</svg>" + legend() + "</section>";
  s += failures(c);
  return document("flashupd sweep: " + c.image, s, "document.body.setAttribute('data-ready', 'yes');");
}

}  // namespace flashupd
