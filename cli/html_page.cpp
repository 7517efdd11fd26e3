/*
 * Builds the HTML and SVG text of the program's pages as plain strings. Small helpers make shapes,
 * labels and tooltips, callers join them into a body, and document wraps that with the style and a
 * script. Escaping is split: html is applied here to label text, tooltips and the page title,
 * while fill, extra, body and script go in as they are and must already be fit for markup.
 */
#include "cli/html_page.h"

#include <cstdio>

namespace flashupd::page {

namespace {

// The class names are shared with the code that builds the pages. Three outcomes are green; the
// :not() chain turns any other outcome- class red, so a new outcome shows red until it is listed
// in both rules.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:18px 0 6px}
dl{display:grid;grid-template-columns:max-content auto;gap:2px 14px;margin:0}dt{color:#666}dd{margin:0}
svg{width:100%;height:auto;display:block;font-family:monospace}
.rowname{font-size:11px;fill:#444}.seclabel{font-size:9px;fill:#111;text-anchor:middle}
.small{font-size:10px;fill:#222}.spanlabel{font-size:10px;fill:#111;pointer-events:none}
.tick{font-size:10px;text-anchor:middle;fill:#333}
.legend span{margin-right:14px;white-space:nowrap}.legend i{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-2px;border:1px solid #999}
code.lcd{background:#203a20;color:#b8f5b8;padding:1px 4px;white-space:pre}
#readout{font-family:monospace;white-space:pre;min-height:1.4em;color:#333}
table.console{border-collapse:collapse;font-family:monospace;font-size:12px}
table.console td{padding:0 8px;vertical-align:top}table.console td.t{color:#888;white-space:nowrap}
table.console pre{margin:0;white-space:pre-wrap}table.console tr:hover{background:#fff3c4}
.console-box{max-height:420px;overflow:auto;border:1px solid #ddd}
.outcome-returned,.outcome-reset,.outcome-status-loop{color:#2e7d32}
b[class^=outcome-]:not(.outcome-returned):not(.outcome-reset):not(.outcome-status-loop){color:#c62828}
li.took{color:#c62828}
)";

}  // namespace

// Bytes as HTML text: markup characters escaped, other bytes as \xNN.
std::string html(const std::string& bytes) {
  std::string out;
  // Read as unsigned, so a byte from 0x80 up is not sign-extended and prints as two digits. A
  // newline becomes \x0A.
  for (unsigned char c : bytes) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
    }
  }
  return out;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra) {
  // A width under 0.3 is drawn as 0.3, so that a very short stretch still shows.
  return "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w < 0.3 ? 0.3 : w) +
         "\" height=\"" + num(h) + "\" fill=\"" + fill + "\"" + extra + "/>";
}

std::string text_at(double x, double y, const std::string& text, const std::string& extra) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + extra + ">" + html(text) + "</text>";
}

// The closing tag is fixed as rect, so only a string from rect() may come in.
std::string titled(const std::string& shape_open, const std::string& title) {
  // shape_open ends in "/>": put a tooltip inside.
  return shape_open.substr(0, shape_open.size() - 2) + "><title>" + html(title) + "</title></rect>";
}

std::string time_axis(uint64_t end_ns, double y) {
  std::string body;
  double total_s = static_cast<double>(end_ns) / 1e9;
  // The first step that gives at most 12 intervals wins: for 3 s, 0.2 would give 15 and 0.5 gives
  // 6, so a tick stands every 0.5 s.
  double step = 1;
  for (double c :
       {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0})
    if (total_s / c <= 12) {
      step = c;
      break;
    }
  body += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft + kWidth) + "\" y2=\"" +
          num(y) + "\" stroke=\"#333\"/>";
  // total_s > 0 keeps a run of no length from dividing by zero. The 1e-12 lets the last tick
  // through when the added steps overshoot the end by rounding.
  for (double t = 0; t <= total_s + 1e-12 && total_s > 0; t += step) {
    double x = kLeft + t / total_s * kWidth;
    char label[32];
    std::snprintf(label, sizeof label, step < 1 ? "%.3g s" : "%.0f s", t);
    body += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x) + "\" y2=\"" + num(y + 4) +
            "\" stroke=\"#333\"/>" + text_at(x, y + 15, label, " class=\"tick\"");
  }
  return body;
}

std::string document(const std::string& title, const std::string& body, const std::string& script) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  s +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'\">";
  s += "<title>" + html(title) + "</title><style>" + kStyle + "</style></head><body>";
  s += "<h1>" + html(title) + "</h1>" + body;
  s += "<script>" + script + "</script></body></html>\n";
  return s;
}

}  // namespace flashupd::page
