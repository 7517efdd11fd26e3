// The pieces of this program's HTML pages: text made safe for markup, numbers
// and times as the pages print them, SVG shapes with tooltips, a time axis, and
// the page itself with its style and a content policy that lets it fetch nothing.
#pragma once

#include <cstdint>
#include <string>

#include "sim/text_format.h"

namespace flashupd::page {

inline constexpr double kLeft = 110;    // room for the row names
inline constexpr double kWidth = 1000;  // the drawing's width in SVG units

// Simulated time 0 to end across the drawing.
struct TimeScale {
  uint64_t end;
  double x(uint64_t t) const {
    return kLeft + (end ? static_cast<double>(t) / static_cast<double>(end) * kWidth : 0);
  }
  double w(uint64_t a, uint64_t b) const { return x(b) - x(a); }
};

// Bytes as HTML text: markup characters escaped, other bytes as \xNN.
std::string html(const std::string& bytes);
std::string num(double v);  // "12.50"
// Addresses as hex_width(v, 6), "0x01A000"; times as seconds(ns), "12.345678 s".
using sim::hex_width;
using sim::seconds;

std::string rect(double x, double y, double w, double h, const std::string& fill,
                 const std::string& extra = {});
std::string text_at(double x, double y, const std::string& text, const std::string& extra = {});
// A shape from rect() with a tooltip inside.
std::string titled(const std::string& rect, const std::string& title);

// A time axis in seconds at height y, for times 0 to end_ns across the drawing.
std::string time_axis(uint64_t end_ns, double y);

// The whole page: title, body and a script, with the common style.
std::string document(const std::string& title, const std::string& body, const std::string& script);

}  // namespace flashupd::page
