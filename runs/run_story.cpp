#include "runs/run_story.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "runs/blank_skips.h"
#include "sim/board_layout.h"

namespace flashupd {

namespace {

// Console bytes cut into lines at line feeds; carriage returns dropped.
void add_console_byte(std::vector<ConsoleLine>& lines, bool& open, uint64_t t, uint8_t byte) {
  if (!open) {
    lines.push_back({t, {}});
    open = true;
  }
  if (byte == '\n') {
    open = false;
  } else if (byte != '\r') {
    lines.back().text.push_back(static_cast<char>(byte));
  }
}

template <typename Stretch>
void close_span(std::vector<Stretch>& spans, uint64_t t) {
  if (!spans.empty() && spans.back().end_ns == UINT64_MAX) spans.back().end_ns = t;
}

void open_span(std::vector<Span>& spans, uint64_t t, std::string label) {
  close_span(spans, t);
  spans.push_back({t, UINT64_MAX, std::move(label)});
}

// The sector a display text says the updater is erasing or writing, or -1.
int displayed_sector(const std::string& text) {
  const bool step = text.rfind("ERASING SECT.", 0) == 0 || text.rfind("WRITING SECT.", 0) == 0;
  return step && text.size() >= 16 ? std::atoi(text.c_str() + 13) : -1;
}

}  // namespace

const char* sector_fate_name(SectorFate fate) {
  switch (fate) {
    case SectorFate::kUntouched:
      return "untouched";
    case SectorFate::kSkippedBlank:
      return "skipped as blank";
    case SectorFate::kErased:
      return "erased";
    case SectorFate::kWritten:
      return "written";
    case SectorFate::kRewritten:
      return "rewritten after a failed verify";
    case SectorFate::kFailed:
      return "failed";
    case SectorFate::kTorn:
      return "torn by the power cut";
  }
  return "?";
}

std::string flash_op_label(const FlashOpSpan& span) {
  return (span.op == FlashOp::kErase ? "erase " : "write ") + std::to_string(span.sector);
}

RunStory tell_run(const sim::RunResult& r, const std::vector<sim::Event>& events) {
  RunStory story;
  story.end_ns = r.simTimeNs;
  const int sectors = sim::layout::sector_count();
  for (int s = 0; s < sectors; ++s)
    story.sectors.push_back(
        {s, sim::layout::sector_start(s), sim::layout::sector_start(s + 1) - sim::layout::sector_start(s)});
  std::vector<bool> failed(static_cast<size_t>(sectors), false);

  // The events are in the order the board saw them; an operation's end may come
  // after later events, so the spans are built in time order.
  std::vector<const sim::Event*> timed;
  timed.reserve(events.size());
  for (const sim::Event& e : events) timed.push_back(&e);
  std::stable_sort(timed.begin(), timed.end(),
                   [](const sim::Event* a, const sim::Event* b) { return a->timeNs < b->timeNs; });

  ShownPhase phase;
  story.phases.push_back({0, UINT64_MAX, phase.phase()});
  bool console_open = false, mirror_open = false;
  int open_op = -1;  // the sector of the erase or write under way, for a power cut
  bool open_erase = false;
  for (const sim::Event* ep : timed) {
    const sim::Event& e = *ep;
    const uint64_t t = e.timeNs;
    if (phase.on_event(e)) {
      close_span(story.phases, t);
      story.phases.push_back({t, UINT64_MAX, phase.phase()});
    }
    if (const auto* b = e.as<sim::SerialByte>()) {
      if (b->line == sim::SerialLine::kConsole)
        add_console_byte(story.console, console_open, t, b->byte);
      else
        add_console_byte(story.mirror, mirror_open, t, b->byte);
    } else if (const auto* d = e.as<sim::DisplayShown>()) {
      open_span(story.displays, t, d->text);
      // The updater moves its display on once a sector's write and verify are over.
      if (open_op >= 0 && !open_erase && displayed_sector(d->text) != open_op) open_op = -1;
    } else if (const auto* p = e.as<sim::DisplayPower>()) {
      if (!p->on) close_span(story.displays, t);
    } else if (const auto* l = e.as<sim::LightsLatched>()) {
      story.lights.push_back({t, l->pattern});
    } else if (const auto* a = e.as<sim::AlertLevel>()) {
      story.alert_low.emplace_back(t, !a->high);
    } else if (const auto* erase = e.as<sim::FlashEraseStart>()) {
      if (erase->sector >= 0 && erase->sector < sectors)
        ++story.sectors[static_cast<size_t>(erase->sector)].erases;
      story.flash_ops.push_back({t, UINT64_MAX, FlashOp::kErase, erase->sector});
      open_op = erase->sector;
      open_erase = true;
    } else if (const auto* done = e.as<sim::FlashEraseDone>()) {
      for (auto it = story.flash_ops.rbegin(); it != story.flash_ops.rend(); ++it)
        if (it->op == FlashOp::kErase && it->sector == done->sector && it->end_ns == UINT64_MAX) {
          it->end_ns = t;
          break;
        }
      if (open_erase && open_op == done->sector) open_op = -1;
    } else if (const auto* write = e.as<sim::FlashWriteStart>()) {
      if (write->sector >= 0 && write->sector < sectors)
        ++story.sectors[static_cast<size_t>(write->sector)].writes;
      // A write runs until the display moves on; its end is set below.
      story.flash_ops.push_back({t, UINT64_MAX, FlashOp::kProgram, write->sector});
      open_op = write->sector;
      open_erase = false;
    } else if (const auto* failure = e.as<sim::FlashFailure>()) {
      // A weak word losing its bit fails the verify, not the operation: the
      // sector is written again.
      if (failure->sector >= 0 && failure->sector < sectors &&
          failure->operation != sim::FlashFailure::kWeakWord)
        failed[static_cast<size_t>(failure->sector)] = true;
    }
  }
  close_span(story.phases, r.simTimeNs);
  close_span(story.displays, r.simTimeNs);
  // A write's span ends at the next display text after it began, or at the run's end.
  for (FlashOpSpan& op : story.flash_ops) {
    if (op.end_ns != UINT64_MAX) continue;
    op.end_ns = r.simTimeNs;
    if (op.op != FlashOp::kProgram) continue;
    for (const Span& d : story.displays)
      if (d.start_ns > op.start_ns) {
        op.end_ns = d.start_ns;
        break;
      }
  }

  // A run cut short in an erase step's blank check shows that sector as skipped:
  // the page tells where the updater had got to.
  const BlankSkips skips = blank_skips(r);
  auto skipped = [&](int sector) {
    return (sector == skips.unsettled && skips.unsettledShown) ||
           std::binary_search(skips.sectors.begin(), skips.sectors.end(), sector);
  };
  for (SectorStory& s : story.sectors) {
    size_t i = static_cast<size_t>(s.sector);
    if (failed[i])
      s.fate = SectorFate::kFailed;
    else if (s.writes > 1)
      s.fate = SectorFate::kRewritten;
    else if (s.writes == 1)
      s.fate = SectorFate::kWritten;
    else if (s.erases > 0)
      s.fate = SectorFate::kErased;
    else if (skipped(s.sector))
      s.fate = SectorFate::kSkippedBlank;
  }
  if (r.outcome == sim::Outcome::kPowerCut && open_op >= 0 && open_op < sectors)
    story.sectors[static_cast<size_t>(open_op)].fate = SectorFate::kTorn;
  return story;
}

}  // namespace flashupd
