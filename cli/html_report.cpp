/*
 * Turns the facts of one run into a single HTML page. run_report_html joins the sections in
 * reading order: summary, flash map, time line, console, faults and violations. The flash map
 * scales flash offsets to the drawing's width, and the time line does the same with simulated time
 * through TimeScale. run_data puts the displays, phases and lights into the page as JSON, and
 * kScript reads them back there to move a cursor and a read-out. Ids, data attributes and array
 * positions therefore have to agree between the C++ and the script.
 */
#include "cli/html_report.h"

#include <cstdio>

#include "base/json_out.h"
#include "cli/html_page.h"
#include "cli/live_view.h"
#include "runs/flash_regions.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"

namespace flashupd {

namespace {

using namespace page;

// The map and the legend both take their colours from here, so they cannot disagree. The switch
// has no default, so a compiler that warns about unhandled enumerators points at a fate added
// without a colour; black is left for such a value.
const char* fate_colour(SectorFate f) {
  switch (f) {
    case SectorFate::kUntouched:
      return "#d4d4d4";
    case SectorFate::kSkippedBlank:
      return "#dce8f7";
    case SectorFate::kErased:
      return "#f2cf5b";
    case SectorFate::kWritten:
      return "#43a047";
    case SectorFate::kRewritten:
      return "#fb8c00";
    case SectorFate::kFailed:
      return "#d32f2f";
    case SectorFate::kTorn:
      return "#7b1fa2";
  }
  return "#000";
}

// The same yellow and green as an erased and a written sector in the flash map.
const char* flash_op_colour(FlashOp op) { return op == FlashOp::kErase ? "#f2cf5b" : "#43a047"; }

constexpr const char* kDisplayColour = "#e8f0fb";

// One bar of sectors from `from` to `to` (flash offsets), drawn to scale.
std::string flash_bar(const ReportFacts& f, uint32_t from, uint32_t to, double y, double h, bool labels) {
  std::string s;
  // Drawing units per byte; to must be greater than from. Sectors are not clipped to the range as
  // the overlays are, so from and to should fall on sector edges, or a bar would run past the
  // drawing's side.
  double scale = kWidth / (to - from);
  for (const SectorStory& sec : f.story.sectors) {
    // The range and the sector are both half-open, so a sector that ends exactly at from or starts
    // exactly at to is left out.
    if (sec.start >= to || sec.start + sec.size <= from) continue;
    double x = kLeft + (sec.start - from) * scale;
    double w = sec.size * scale;
    std::string title = "sector " + std::to_string(sec.sector) + ": " + hex_width(sec.start, 6) + " to " +
                        hex_width(sec.start + sec.size - 1, 6) + ", " + sector_fate_name(sec.fate) +
                        " (erased " + std::to_string(sec.erases) + ", written " + std::to_string(sec.writes) +
                        ")";
    s += titled(rect(x, y, w, h, fate_colour(sec.fate),
                     " class=\"sector\" stroke=\"#fff\" stroke-width=\"0.5\" data-sector=\"" +
                         std::to_string(sec.sector) + "\" data-fate=\"" + sector_fate_name(sec.fate) + "\""),
                title);
    // The number needs more than 14 units of room. On the 4 MiB bar a 64 KiB sector is 15.6 units
    // wide and gets one, while a 32 KiB sector at 7.8 units has only its tooltip.
    if (labels && w > 14)
      s += text_at(x + w / 2, y + h / 2 + 4, std::to_string(sec.sector), " class=\"seclabel\"");
  }
  return s;
}

// Regions and code sections laid over a bar, as brackets above it.
std::string overlays(const ReportFacts& f, uint32_t from, uint32_t to, double y) {
  struct Overlay {
    uint64_t start, size;
    std::string name;
  };
  std::vector<Overlay> regions;
  for (int i = 0; i < kRegionCount; ++i) {
    const RegionRow& row = region_row(static_cast<Region>(i));
    const RegionSpan span = region_span(row.region);
    // A region whose map_label is null gets no bracket.
    if (row.map_label) regions.push_back({span.start, span.end - span.start, row.map_label});
  }
  // The stretch between the start of the code region and the first code section; the sections
  // themselves follow from the directory slots.
  regions.push_back({kCodeRegionStart, kFirstCodeSectionOffset - kCodeRegionStart, "directory"});
  for (const DirectorySlot& d : f.directory) regions.push_back({d.flash_offset, d.size, d.section});
  std::string s;
  double scale = kWidth / (to - from);
  int row = 0;
  for (const Overlay& r : regions) {
    if (r.start >= to || r.start + r.size <= from) continue;
    // Cut to the drawn range, so the bracket stays inside it. The tooltip below still gives the
    // full start and size.
    uint64_t a = r.start < from ? from : r.start, b = r.start + r.size > to ? to : r.start + r.size;
    double x = kLeft + (a - from) * scale, w = (b - a) * scale;
    if (w < 24) continue;  // too small to name here; the close-up shows it
    // Brackets alternate between 6 and 20 units above the bar, to keep neighbouring names apart.
    // row counts only those drawn, so a skipped overlay does not put two in a row at the same
    // height.
    double yy = y - 6 - (row % 2) * 14;
    ++row;
    s += "<g class=\"overlay\"><title>" +
         html(r.name + ": " + hex_width(r.start, 6) + ", " + std::to_string(r.size) + " bytes") + "</title>";
    s += "<path d=\"M" + num(x) + " " + num(y) + " V" + num(yy) + " H" + num(x + (w < 1 ? 1 : w)) + " V" +
         num(y) + "\" fill=\"none\" stroke=\"#333\"/>";
    // Takes 6.5 units as the width of a character. A name that would pass the right edge is moved
    // left to end there.
    double label_x =
        x + 2 + r.name.size() * 6.5 > kLeft + kWidth ? kLeft + kWidth - r.name.size() * 6.5 : x + 2;
    s += text_at(label_x, yy - 2, r.name, " class=\"small\"") + "</g>";
  }
  return s;
}

// The fates are listed by hand, so a new SectorFate needs an entry here as well as a colour.
std::string legend() {
  std::string s = "<div class=\"legend\">";
  for (SectorFate f :
       {SectorFate::kUntouched, SectorFate::kSkippedBlank, SectorFate::kErased, SectorFate::kWritten,
        SectorFate::kRewritten, SectorFate::kFailed, SectorFate::kTorn}) {
    s += "<span><i style=\"background:" + std::string(fate_colour(f)) + "\"></i>" + sector_fate_name(f) +
         "</span>";
  }
  return s + "</div>";
}

// Draws the same sectors twice, because the scales differ about 21 times. An overlay needs 24
// units to be named: that is about 100,700 bytes on the 4 MiB bar but about 4,700 on the 192 KiB
// one, where the small sections find room.
std::string flash_map(const ReportFacts& f) {
  std::string s = "<section id=\"flash-map\"><h2>Flash map</h2>";
  s += "<svg viewBox=\"0 0 " + num(kLeft + kWidth + 10) + " 190\" role=\"img\" aria-label=\"flash map\">";
  s += text_at(4, 64, "4 MiB", " class=\"rowname\"");
  s += overlays(f, 0, sim::layout::kFlashSize, 48) + flash_bar(f, 0, sim::layout::kFlashSize, 48, 28, true);
  s += text_at(4, 164, "first 192 KiB", " class=\"rowname\"");
  s += overlays(f, 0, 0x30000, 148) + flash_bar(f, 0, 0x30000, 148, 28, true);
  s += "</svg>" + legend() + "</section>";
  return s;
}

using Timeline = TimeScale;

// A stretch of a time line row, as drawn.
struct Bar {
  // fill is not owned, so it has to point at text that outlives the drawing, such as a string
  // literal.
  uint64_t start_ns, end_ns;
  std::string label;
  const char* fill;
};

std::string bar_row(const Timeline& tl, const std::vector<Bar>& bars, double y, double h, const char* cls,
                    bool labels) {
  std::string s;
  for (const Bar& sp : bars) {
    double x = tl.x(sp.start_ns), w = tl.w(sp.start_ns, sp.end_ns);
    std::string title = sp.label + ": " + seconds(sp.start_ns) + " to " + seconds(sp.end_ns);
    s += titled(
        rect(x, y, w, h, sp.fill, std::string(" class=\"") + cls + "\" stroke=\"#fff\" stroke-width=\"0.3\""),
        title);
    // Counts 6.2 units a character and 4 of margin: a label of 10 characters needs a bar wider
    // than 66 units. Otherwise the name is only in the tooltip.
    if (labels && w > sp.label.size() * 6.2 + 4)
      s += text_at(x + 2, y + h - 4, sp.label, " class=\"spanlabel\"");
  }
  return s;
}

}  // namespace

// Draws the rows from y down and leaves y below the last one, 188 units further on, for the caller
// to go on from. It stands outside the unnamed namespace, so other files can link to it. It adds
// no svg element and no axis; the caller supplies both.
std::string run_timeline_rows(const RunStory& st, double& y) {
  Timeline tl{st.end_ns};
  std::string body;
  auto name = [&](const std::string& n, double yy) { body += text_at(4, yy, n, " class=\"rowname\""); };
  std::vector<Bar> phases, displays, flash_ops;
  for (const PhaseStretch& p : st.phases)
    phases.push_back({p.start_ns, p.end_ns, phase_label(p.phase), phase_colour(p.phase)});
  for (const Span& d : st.displays) displays.push_back({d.start_ns, d.end_ns, d.label, kDisplayColour});
  for (const FlashOpSpan& op : st.flash_ops)
    flash_ops.push_back({op.start_ns, op.end_ns, flash_op_label(op), flash_op_colour(op.op)});
  name("phase", y + 13);
  body += bar_row(tl, phases, y, 18, "phase", true);
  y += 24;
  name("display", y + 13);
  body += bar_row(tl, displays, y, 18, "display", true);
  y += 24;
  name("flash", y + 13);
  // Without labels, so the operation names are in the tooltips only.
  body += bar_row(tl, flash_ops, y, 18, "flashop", false);
  y += 26;
  // The eight lights, light 7 on top, each lit stretch as one bar.
  for (int bit = 7; bit >= 0; --bit) {
    name("light " + std::to_string(bit), y + 9);
    body += rect(kLeft, y, kWidth, 10, "#f1f1f1");
    // Each entry holds the whole pattern from its time on, so a light can stay lit over several
    // entries; j runs to the last of them. With 0x01 at 0, 0x03 at 5 and 0x02 at 9, light 0 gets
    // one bar from 0 to 9 and light 1 one from 5 to the end.
    for (size_t i = 0; i < st.lights.size(); ++i) {
      if (!(st.lights[i].pattern >> bit & 1)) continue;
      uint64_t a = st.lights[i].timeNs;
      size_t j = i;
      while (j + 1 < st.lights.size() && (st.lights[j + 1].pattern >> bit & 1)) ++j;
      // A light still lit at the last change stays lit until the run ends.
      uint64_t b = j + 1 < st.lights.size() ? st.lights[j + 1].timeNs : st.end_ns;
      body += rect(tl.x(a), y, tl.w(a, b), 10, "#f9a825", " class=\"light\"");
      // Goes on behind the merged stretch; without this, each entry in it would draw a further bar
      // over the first.
      i = j;
    }
    y += 12;
  }
  name("alert", y + 9);
  body += rect(kLeft, y, kWidth, 10, "#f1f1f1");
  // Each entry is a time and whether the line is low from then on. A low stretch lasts until the
  // next entry, or until the run's end for the last one.
  for (size_t i = 0; i < st.alert_low.size(); ++i) {
    if (!st.alert_low[i].second) continue;
    uint64_t a = st.alert_low[i].first;
    uint64_t b = i + 1 < st.alert_low.size() ? st.alert_low[i + 1].first : st.end_ns;
    body += rect(tl.x(a), y, tl.w(a, b), 10, "#d32f2f", " class=\"alert\"");
  }
  y += 18;
  return body;
}

namespace {

std::string timeline(const ReportFacts& f) {
  const RunStory& st = f.story;
  double y = 10;
  std::string s = "<section id=\"timeline\"><h2>Time line</h2><div id=\"readout\">&#160;</div>";
  // The rows are built before the svg tag is written, because the viewBox height is known only
  // once they have moved y: from 10 to 198, and to 220 with the axis.
  std::string body = run_timeline_rows(st, y);
  body += time_axis(st.end_ns, y);
  y += 22;
  // data-left and data-width hand the drawing's measures to the script, so it need not repeat
  // kLeft and kWidth. The cursor waits at -10, outside the view box, until the script moves it.
  s += "<svg id=\"timeline-svg\" viewBox=\"0 0 " + num(kLeft + kWidth + 10) + " " + num(y) +
       "\" data-left=\"" + num(kLeft) + "\" data-width=\"" + num(kWidth) + "\">" + body +
       "<line id=\"cursor\" x1=\"-10\" x2=\"-10\" y1=\"0\" y2=\"" + num(y) +
       "\" stroke=\"#c00\"/></svg></section>";
  return s;
}

// data-t carries the line's time in nanoseconds, which the script shows when the mouse enters the
// row. id and title go in unescaped, so they must be plain text.
std::string console_table(const char* id, const char* title, const std::vector<ConsoleLine>& lines) {
  std::string s = std::string("<section id=\"") + id + "\"><h2>" + title + "</h2>";
  if (lines.empty()) return s + "<p>nothing was sent</p></section>";
  s += "<table class=\"console\"><tbody>";
  for (const ConsoleLine& l : lines)
    s += "<tr data-t=\"" + std::to_string(l.t_ns) + "\"><td class=\"t\">" + seconds(l.t_ns) +
         "</td><td><pre>" + html(l.text) + "</pre></td></tr>";
  return s + "</tbody></table></section>";
}

std::string summary(const ReportFacts& f) {
  // result is followed without a check, so it must point at a finished run's result.
  const sim::RunResult& r = *f.result;
  std::string details = r.details.empty() ? "" : " (" + r.details + ")";
  std::string s = "<section id=\"summary\"><dl>";
  // v goes in as markup, so text from the run has to pass through html() before it gets here.
  auto item = [&](const char* k, const std::string& v, const char* id = nullptr) {
    s += std::string("<dt>") + k + "</dt><dd" + (id ? std::string(" id=\"") + id + "\"" : "") + ">" + v +
         "</dd>";
  };
  // The outcome's name is also the class, which the page style colours by.
  item("outcome",
       "<b class=\"outcome-" + html(sim::outcome_name(r.outcome)) + "\">" +
           html(sim::outcome_name(r.outcome)) + "</b>" + html(details),
       "outcome");
  item("engine", html(sim::engine_name(f.engine)));
  item("simulated time", seconds(r.simTimeNs));
  item("display", "<code class=\"lcd\">" + html(r.displayText) + "</code>" + (r.displayOn ? "" : " (off)"),
       "display");
  item("lights", "<code>" + lights_text(r.lights) + "</code> (" + hex_width(r.lights, 2) + ")" +
                     (r.alertLow ? ", alert low" : ""));
  item("sectors", std::to_string(r.erasedSectors.size()) + " erases, " +
                      std::to_string(r.writtenSectors.size()) + " sector writes");
  item("violations", f.violations.empty() ? "none" : std::to_string(f.violations.size()));
  s += "</dl></section>";
  return s;
}

std::string faults_violations_and_notes(const ReportFacts& f) {
  std::string s = "<section id=\"faults\"><h2>Faults</h2>";
  // An empty list still gets its section with a sentence, so the reader can tell that there was
  // nothing from a part left out. The flash notes are the exception.
  if (f.faults.empty()) {
    s += "<p>none asked for</p>";
  } else {
    s += "<ul>";
    for (const FaultNote& x : f.faults)
      s += std::string("<li class=\"") + (x.took_effect ? "took" : "not") + "\"><code>" + html(x.fault) +
           "</code>: " + html(fault_note_text(x)) + "</li>";
    s += "</ul>";
  }
  s += "</section><section id=\"violations\"><h2>Violations</h2>";
  if (f.violations.empty()) {
    s += "<p>none</p>";
  } else {
    s += "<ul>";
    for (const std::string& v : f.violations) s += "<li>" + html(v) + "</li>";
    s += "</ul>";
  }
  s += "</section>";
  // Cycles the flash took although not as the datasheet writes them: only when there are any.
  if (!f.result->notes.empty()) {
    s += "<section id=\"notes\"><h2>Flash notes</h2><ul>";
    for (const std::string& n : f.result->notes) s += "<li>" + html(n) + "</li>";
    s += "</ul></section>";
  }
  return s;
}

// The data the cursor read-out needs, as JSON that cannot close its script element.
std::string run_data(const ReportFacts& f) {
  // The script reads these entries by position: a display is start, end, label; a phase is start,
  // label; a light change is time, pattern. A change of order here has to be made in kScript too.
  Json j;
  j["end"] = f.story.end_ns;
  Json d = Json::array();
  for (const Span& sp : f.story.displays) d.push_back({sp.start_ns, sp.end_ns, sp.label});
  j["displays"] = d;
  Json p = Json::array();
  for (const PhaseStretch& sp : f.story.phases) p.push_back({sp.start_ns, phase_label(sp.phase)});
  j["phases"] = p;
  Json l = Json::array();
  for (const sim::LightsChange& c : f.story.lights) l.push_back({c.timeNs, c.pattern});
  j["lights"] = l;
  std::string text = json_text(j, false);
  std::string out;
  // Writes "</" as "<\/", so that a label holding a closing script tag cannot end the element
  // early. JSON reads "\/" as "/", so the script gets the label unchanged.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
      out += "<\\";
    else
      out += text[i];
  }
  return out;
}

// last() finds the newest entry begun by time t and stops at the first later one, so the lists
// must be in time order. A display is shown only up to its own end, as there may be gaps between
// them. The mouse position goes through the inverse screen matrix because the page stretches the
// svg to its width. The page opens with the read-out at the run's end, and data-ready is set last,
// once the steps before it have worked.
constexpr const char* kScript = R"(
(function () {
  var run = JSON.parse(document.getElementById('run-data').textContent);
  var svg = document.getElementById('timeline-svg');
  var cursor = document.getElementById('cursor');
  var readout = document.getElementById('readout');
  var left = parseFloat(svg.dataset.left), width = parseFloat(svg.dataset.width);
  function last(list, t) {
    var found = null;
    for (var i = 0; i < list.length && list[i][0] <= t; ++i) found = list[i];
    return found;
  }
  function lights(p) {
    var s = '';
    for (var b = 7; b >= 0; --b) s += (p >> b & 1) ? '#' : '.';
    return s;
  }
  function show(t) {
    var x = left + (run.end ? t / run.end * width : 0);
    cursor.setAttribute('x1', x);
    cursor.setAttribute('x2', x);
    var d = last(run.displays, t), p = last(run.phases, t), l = last(run.lights, t);
    readout.textContent = (t / 1e9).toFixed(6) + ' s  ' + (p ? p[1] : '') + '  display "' +
        (d && t <= d[1] ? d[2] : '') + '"  lights ' + lights(l ? l[1] : 0);
  }
  svg.addEventListener('mousemove', function (e) {
    var pt = svg.createSVGPoint();
    pt.x = e.clientX;
    pt.y = e.clientY;
    var q = pt.matrixTransform(svg.getScreenCTM().inverse());
    var t = (q.x - left) / width * run.end;
    if (t >= 0 && t <= run.end) show(t);
  });
  var rows = document.querySelectorAll('tr[data-t]');
  for (var i = 0; i < rows.length; ++i) {
    rows[i].addEventListener('mouseenter', function () { show(parseFloat(this.dataset.t)); });
  }
  show(run.end);
  document.body.setAttribute('data-ready', 'yes');
})();
)";

}  // namespace

std::string run_report_html(const ReportFacts& f) {
  std::string s = summary(f) + flash_map(f) + timeline(f);
  s += "<div class=\"console-box\">" + console_table("console", "Console", f.story.console) + "</div>";
  // The mirror port gets a section only when something was sent on it, while an empty console is
  // shown as such.
  if (!f.story.mirror.empty()) s += console_table("mirror", "Mirror port", f.story.mirror);
  s += faults_violations_and_notes(f);
  // The type keeps the browser from running this as a script. It has to be in the body, since
  // document puts kScript after the body and that script looks the element up by its id at once.
  s += "<script type=\"application/json\" id=\"run-data\">" + run_data(f) + "</script>";
  // The image name goes in as it is, because document escapes the title.
  return document("flashupd run: " + f.image_name, s, kScript);
}

}  // namespace flashupd
