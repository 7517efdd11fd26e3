/*
 * Turns the run's events into level changes on numbered wires and writes them out as a Value
 * Change Dump. Each event goes through set(), which either updates a wire's starting level or
 * records a change inside the window. vcd_text() then sorts a copy of the changes and prints them
 * after the starting levels, so it leaves the recording as it was.
 */
#include "cli/waveform.h"

#include <algorithm>

#include "sim/panel.h"

namespace flashupd {

namespace {

constexpr const char* kNames[] = {
    "console_tx",  "mirror_tx", "panel_cycle8", "panel_cycle10", "panel_cycle11", "panel_cycle12",
    "panel_alert", "display_e", "display_rs",   "light0",        "light1",        "light2",
    "light3",      "light4",    "light5",       "light6",        "light7",        "flash_ry_by"};
// Names are looked up by wire number. This checks only their count, so a new wire needs its name
// at the same position.
static_assert(sizeof kNames / sizeof kNames[0] == Waveform::kWireCount);

}  // namespace

const char* Waveform::wire_name(int wire) { return kNames[wire]; }

// baud must not be zero. A byte takes ten bit times, rounded up so the next byte never starts
// before the stop bit is over: 86806 ns at 115200 baud.
Waveform::Waveform(uint32_t baud, uint64_t from_ns, uint64_t to_ns)
    : baud_(baud), byte_ns_((10'000'000'000ull + baud - 1) / baud), from_(from_ns), to_(to_ns) {
  std::fill(std::begin(start_), std::end(start_), 0);
  start_[kConsoleTx] = start_[kMirrorTx] = 1;  // an idle line is high
  start_[kFlashReady] = 1;
  // With the flag up, set() stores starting levels even when the window opens at 0, where time 0
  // would otherwise count as a change.
  at_start_ = true;
  panel_control(0, sim::Panel::kControlAtRest);
  at_start_ = false;
}

void Waveform::set(uint64_t t, int wire, bool level) {
  // Each wire's changes arrive in time order, so those before the window leave
  // the level it starts with.
  if (at_start_ || t < from_)
    start_[wire] = level;
  else if (t <= to_)
    changes_.push_back({t, static_cast<uint8_t>(wire), static_cast<uint8_t>(level)});
}

void Waveform::panel_control(uint64_t t, uint16_t c) {
  set(t, kCycle8, c & sim::Panel::kWriteLine);
  set(t, kCycle10, c & sim::Panel::kSelectRow0);
  set(t, kCycle11, c & sim::Panel::kSelectRow1);
  set(t, kCycle12, c & sim::Panel::kKeyLine);
  set(t, kAlert, c & sim::Panel::kAlertLine);
  set(t, kDisplayE, sim::Panel::display_enable(c));
  set(t, kDisplayRs, sim::Panel::display_register_select(c));
}

void Waveform::serial_byte(uint64_t t, sim::SerialLine line, uint8_t byte) {
  // A byte written while the previous one is still going out follows it.
  uint64_t& line_free = line_free_[line == sim::SerialLine::kConsole ? 0 : 1];
  uint64_t start = std::max(t, line_free);
  line_free = start + byte_ns_;
  int wire = line == sim::SerialLine::kConsole ? kConsoleTx : kMirrorTx;
  // 0x41 becomes 0x282, sent from bit 0 up as 0 1000 0010 1.
  uint16_t frame = static_cast<uint16_t>(0x200 | (byte << 1));  // start bit 0, data LSB first, stop bit 1
  // Each edge is computed from the frame's start, so rounding does not add up over the bits.
  for (uint64_t bit = 0; bit < 10; ++bit) set(start + bit * 1'000'000'000ull / baud_, wire, frame >> bit & 1);
}

void Waveform::on_event(const sim::Event& e) {
  if (const auto* b = e.as<sim::SerialByte>()) {
    serial_byte(e.timeNs, b->line, b->byte);
  } else if (const auto* p = e.as<sim::PanelControl>()) {
    panel_control(e.timeNs, p->control);
  } else if (const auto* l = e.as<sim::LightsLatched>()) {
    for (int bit = 0; bit < 8; ++bit) set(e.timeNs, kLight0 + bit, l->pattern >> bit & 1);
  } else if (const auto* f = e.as<sim::FlashBusy>()) {
    set(e.timeNs, kFlashReady, !f->busy);
  }
}

std::string Waveform::vcd_text(uint64_t end_ns) const {
  std::vector<Change> changes = changes_;
  // A serial byte records its ten bits ahead of time, so other wires' changes may follow with
  // earlier times. The stable sort keeps changes with equal times in the order they came.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.t < b.t; });
  // Printable one-character identifiers, from '!' for wire 0 to '2' for wire 17.
  auto id = [](int wire) { return static_cast<char>('!' + wire); };

  std::string out = "$version flashupd $end\n$timescale 1ns $end\n$scope module board $end\n";
  for (int w = 0; w < kWireCount; ++w)
    out += std::string("$var wire 1 ") + id(w) + " " + kNames[w] + " $end\n";
  out.append("$upscope $end\n$enddefinitions $end\n#").append(std::to_string(from_)).append("\n$dumpvars\n");
  uint8_t level[kWireCount];
  for (int w = 0; w < kWireCount; ++w) {
    level[w] = start_[w];
    out += static_cast<char>('0' + level[w]);
    out += id(w);
    out += '\n';
  }
  out += "$end\n";
  uint64_t now = from_;
  for (const Change& c : changes) {
    // One panel event sets all seven panel wires, and those that kept their level are dropped
    // here.
    if (level[c.wire] == c.level) continue;
    level[c.wire] = c.level;
    // Changes at the same time share one time stamp.
    if (c.t != now) {
      now = c.t;
      out.append("#").append(std::to_string(now)).append("\n");
    }
    out += static_cast<char>('0' + c.level);
    out += id(c.wire);
    out += '\n';
  }
  // A last stamp carries the final levels to the end, unless a change already lies there or
  // beyond, such as a serial frame still going out.
  uint64_t end = std::min(end_ns, to_);
  if (end > now) out.append("#").append(std::to_string(end)).append("\n");
  return out;
}

}  // namespace flashupd
