#include "cli/live_view.h"

#include <ostream>

#include "base/json_out.h"
#include "runs/run_phase.h"

namespace flashupd {

std::string lights_text(uint8_t pattern) {
  std::string t;
  for (int bit = 7; bit >= 0; --bit) t += (pattern >> bit & 1) ? '#' : '.';
  return t;
}

// The total is at least 1, since draw_status divides by it.
LiveView::LiveView(std::ostream& out, bool status_line, int sector_operations)
    : out_(out), status_line_(status_line), total_(sector_operations > 0 ? sector_operations : 1) {}

void LiveView::phase_from_flash(const sim::Event& e) {
  ++done_;
  if (done_ > total_) total_ = done_;
  phase_.on_event(e);
}

void LiveView::clear_status() {
  if (!status_line_ || !drawn_) return;
  out_ << "\r\033[K";
  drawn_ = false;
}

void LiveView::draw_status() {
  if (!status_line_) return;
  constexpr int kBar = 24;
  int filled = done_ * kBar / total_;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBar - filled), '.');
  std::string shown;
  for (char c : display_) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  out_ << "\r\033[K[" << shown << "] " << lights_text(lights_) << "  "
       << (ended_.empty() ? phase_label(phase_.phase()) : ended_) << "  [" << bar << "] "
       << done_ * 100 / total_ << "%" << std::flush;
  drawn_ = true;
}

void LiveView::console_byte(uint8_t byte) {
  // The console carries bytes of the image (section names): they reach the
  // terminal escaped. A carriage return next to a line feed is the line's end
  // (the updater ends lines with CR LF, and LF CR after its section table);
  // one inside a line would take the cursor back over it, so it is shown.
  if (byte == '\r') {
    if (!line_.empty()) ++carriage_returns_;
    return;
  }
  if (byte == '\n') {
    carriage_returns_ = 0;
    clear_status();
    out_ << line_ << '\n';
    line_.clear();
    draw_status();
    if (!status_line_) out_ << std::flush;
    return;
  }
  for (; carriage_returns_ > 0; --carriage_returns_) line_ += escaped_text("\r");
  line_ += escaped_text(std::string(1, static_cast<char>(byte)));
}

void LiveView::on_event(const sim::Event& e) {
  if (const auto* b = e.as<sim::SerialByte>()) {
    if (b->line == sim::SerialLine::kConsole) console_byte(b->byte);
    return;
  }
  if (const auto* d = e.as<sim::DisplayShown>()) {
    display_ = d->text;
  } else if (e.is<sim::FlashEraseStart>() || e.is<sim::FlashWriteStart>()) {
    phase_from_flash(e);
  } else if (const auto* note = e.as<sim::FlashNote>()) {
    clear_status();
    out_ << "flash note: " << note->text << "\n";
    if (!status_line_) out_ << std::flush;
  } else if (const auto* end = e.as<sim::RunEnded>()) {
    ended_ = end->text.substr(0, end->text.find(':'));
  } else if (const auto* l = e.as<sim::LightsLatched>()) {
    lights_ = l->pattern;
  } else {
    return;
  }
  draw_status();
}

void LiveView::finish() {
  clear_status();
  if (!line_.empty()) out_ << line_ << "\n";
  line_.clear();
  out_ << std::flush;
}

}  // namespace flashupd
