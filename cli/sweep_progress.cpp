/*
 * Draws the bar from the campaign's counters and the time since the bar was made, overwriting the
 * same terminal line on each call; finish removes the line so that later output starts clean.
 */
#include "cli/sweep_progress.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace flashupd {

namespace {
constexpr int kBarWidth = 24;
}

ProgressBar::ProgressBar(std::ostream& out, bool enabled, uint64_t total)
    : out_(out), enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::draw(const SweepProgress& p) {
  if (!enabled_) return;
  const uint64_t done = p.done.load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // Rounded down: 50 of 200 points fill 24 * 50 / 200 = 6 places. A total of 0 shows a full bar
  // instead of dividing by zero.
  const int filled = total_ ? static_cast<int>(kBarWidth * done / total_) : kBarWidth;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  // Stays "--" until a point is done, since without a rate no time can be estimated.
  char left[32] = "--";
  if (rate > 0) {
    const double remaining = static_cast<double>(total_ - done) / rate;
    std::snprintf(left, sizeof left, "%.0f s", remaining);
  }
  char line[200];
  // The carriage return goes back to the line's start, and the closing escape code erases what a
  // longer earlier line left behind.
  std::snprintf(line, sizeof line,
                "\r[%s] %llu/%llu points, %llu converged, %llu failed, %.1f/s, %s left\033[K", bar.c_str(),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                static_cast<unsigned long long>(p.converged.load()),
                static_cast<unsigned long long>(p.failed.load()), rate, left);
  out_ << line << std::flush;
  drawn_ = true;
}

void ProgressBar::finish() {
  // A disabled bar never sets drawn_, so no escape codes reach an output that is not meant to have
  // them.
  if (drawn_) out_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace flashupd
