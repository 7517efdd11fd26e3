#include "runs/profile_trace.h"

#include <algorithm>
#include <cstdio>

namespace flashupd {

namespace {

template <class Row, size_t N>
constexpr bool rows_in_enum_order(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (static_cast<size_t>(rows[i].kind) != i) return false;
  return true;
}
constexpr bool tracks_in_enum_order() {
  for (size_t i = 0; i < std::size(kProfileTracks); ++i)
    if (static_cast<size_t>(kProfileTracks[i].track) != i) return false;
  return true;
}
static_assert(tracks_in_enum_order(), "profile_track_name looks a track up by its value");
static_assert(rows_in_enum_order(kTimeConsumers), "time_consumer_row looks a kind up by its value");

size_t index(TimeConsumer kind) { return static_cast<size_t>(kind); }

// Nanoseconds as the microseconds of the trace-event format, exactly: "1234.567".
std::string micros(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                static_cast<unsigned long long>(ns % 1000));
  return text;
}

std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      q += escape;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

std::string sectors_text(const std::vector<int>& sectors) {
  if (sectors.empty()) return "chip erase";
  std::string text = sectors.size() == 1 ? "erase sector " : "erase sectors ";
  for (size_t i = 0; i < sectors.size(); ++i) text += (i ? ", " : "") + std::to_string(sectors[i]);
  return text;
}

// A track's thread number in the file: the viewers keep 0 for a process's own.
int tid(ProfileTrack track) { return static_cast<int>(track) + 1; }

}  // namespace

const char* profile_track_name(ProfileTrack track) { return kProfileTracks[static_cast<size_t>(track)].name; }

const TimeConsumerRow& time_consumer_row(TimeConsumer kind) { return kTimeConsumers[index(kind)]; }

// A byte takes ten bit times on the line (8N1), rounded up to the nanosecond.
ProfileTrace::ProfileTrace(uint32_t serialBaud)
    : byteNs_((10'000'000'000ull + serialBaud - 1) / serialBaud) {}

// The phase that has been shown since phaseFrom_ ends at atNs.
void ProfileTrace::phase(uint64_t atNs, Phase phase) {
  if (atNs <= phaseFrom_) return;
  slices_.push_back({ProfileTrack::kPhases, phaseFrom_, atNs, phase_label(phase), {}});
  phaseFrom_ = atNs;
}

void ProfileTrace::close_program_run() {
  if (runWords_ == 0) return;
  const std::string name =
      programSector_ >= 0 ? "program sector " + std::to_string(programSector_) : std::string("program");
  slices_.push_back(
      {ProfileTrack::kFlashProgram, runFrom_, runTo_, name, {{"words", runWords_}, {"busy_ns", runBusyNs_}}});
  runWords_ = runBusyNs_ = 0;
}

void ProfileTrace::close_erase(uint64_t atNs) {
  const uint64_t from = std::min(eraseFrom_, atNs);
  if (erase_ == Erase::kBusy) {
    slices_.push_back({ProfileTrack::kFlashErase,
                       from,
                       atNs,
                       sectors_text(eraseSectors_) + (resumed_ ? " (resumed)" : ""),
                       {}});
    consumed_[index(TimeConsumer::kSectorErases)] += atNs - from;
  } else if (erase_ == Erase::kSuspended) {
    slices_.push_back({ProfileTrack::kFlashErase, from, atNs, "erase suspended", {}});
    consumed_[index(TimeConsumer::kEraseSuspends)] += atNs - from;
  }
}

void ProfileTrace::serial_byte(uint64_t atNs, sim::SerialLine line) {
  // A byte written while the previous one is still going out follows it.
  Line& l = lines_[line == sim::SerialLine::kConsole ? 0 : 1];
  const uint64_t start = std::max(atNs, l.to);
  if (l.bytes > 0 && start > l.to) {
    const ProfileTrack track =
        line == sim::SerialLine::kConsole ? ProfileTrack::kConsole : ProfileTrack::kMirror;
    slices_.push_back({track, l.from, l.to, "sending", {{"bytes", l.bytes}}});
    consumed_[index(TimeConsumer::kSerialWaits)] += l.to - l.from;
    l.bytes = 0;
  }
  if (l.bytes == 0) l.from = start;
  l.to = start + byteNs_;
  ++l.bytes;
}

void ProfileTrace::on_event(const sim::Event& e) {
  const uint64_t t = e.timeNs;
  const Phase before = shown_.phase();
  if (shown_.on_event(e)) phase(t, before);
  if (const auto* busy = e.as<sim::FlashBusy>()) {
    if (busy->busy && busy->erase) {
      close_program_run();
      resumed_ = erase_ == Erase::kSuspended;
      if (resumed_)
        close_erase(t);
      else
        eraseSectors_.clear();
      erase_ = Erase::kBusy;
      eraseFrom_ = t;
    } else if (busy->busy) {
      if (runWords_ == 0) runFrom_ = t;
      programBusy_ = true;
      programFrom_ = t;
    } else if (programBusy_) {
      const uint64_t ns = t > programFrom_ ? t - programFrom_ : 0;
      runBusyNs_ += ns;
      consumed_[index(TimeConsumer::kWordPrograms)] += ns;
      runTo_ = std::max(t, programFrom_);
      ++runWords_;
      programBusy_ = false;
    } else if (erase_ == Erase::kBusy) {
      close_erase(t);
      erase_ = busy->suspended ? Erase::kSuspended : Erase::kNone;
      eraseFrom_ = t;
    }
  } else if (const auto* erase = e.as<sim::FlashEraseStart>()) {
    close_program_run();
    eraseSectors_.push_back(erase->sector);
  } else if (const auto* write = e.as<sim::FlashWriteStart>()) {
    close_program_run();
    programSector_ = write->sector;
  } else if (const auto* display = e.as<sim::DisplayBusy>()) {
    slices_.push_back({ProfileTrack::kDisplay, t, t + display->ns, "busy", {}});
  } else if (const auto* byte = e.as<sim::SerialByte>()) {
    serial_byte(t, byte->line);
  }
}

void ProfileTrace::finish(uint64_t endNs, uint64_t cpuNs) {
  if (finished_) return;
  finished_ = true;
  consumed_[index(TimeConsumer::kCpuTime)] = cpuNs;
  if (programBusy_) on_event({endNs, sim::FlashBusy{false}});
  close_program_run();
  close_erase(endNs);
  erase_ = Erase::kNone;
  phase(endNs, shown_.phase());
  for (int i = 0; i < 2; ++i) {
    const Line& l = lines_[i];
    if (l.bytes == 0 || l.from >= endNs) continue;
    slices_.push_back({i == 0 ? ProfileTrack::kConsole : ProfileTrack::kMirror,
                       l.from,
                       std::min(l.to, endNs),
                       "sending",
                       {{"bytes", l.bytes}}});
    consumed_[index(TimeConsumer::kSerialWaits)] += std::min(l.to, endNs) - l.from;
  }
  // A busy time the run did not see out ends with it.
  std::erase_if(slices_,
                [endNs](const ProfileSlice& s) { return s.startNs >= endNs && s.endNs > s.startNs; });
  for (ProfileSlice& s : slices_) {
    s.endNs = std::min(s.endNs, endNs);
    if (s.track == ProfileTrack::kDisplay)
      consumed_[index(TimeConsumer::kDisplayWaits)] += s.endNs - s.startNs;
  }
  std::stable_sort(slices_.begin(), slices_.end(), [](const ProfileSlice& a, const ProfileSlice& b) {
    return a.track != b.track ? a.track < b.track : a.startNs < b.startNs;
  });
}

std::vector<ConsumedTime> ProfileTrace::consumers() const {
  std::vector<ConsumedTime> c;
  for (const TimeConsumerRow& row : kTimeConsumers)
    if (consumed_[index(row.kind)] != 0) c.push_back({row.kind, consumed_[index(row.kind)]});
  std::stable_sort(c.begin(), c.end(),
                   [](const ConsumedTime& a, const ConsumedTime& b) { return a.ns > b.ns; });
  return c;
}

std::string ProfileTrace::json() const {
  std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  out += R"({"ph":"M","pid":1,"tid":0,"name":"process_name","args":{"name":"simulated board"}})";
  for (const ProfileTrackRow& row : kProfileTracks) {
    const std::string id = std::to_string(tid(row.track));
    out += ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + id +
           ",\"name\":\"thread_name\",\"args\":{\"name\":" + quoted(row.name) + "}}";
    out += ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + id +
           ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":" + id + "}}";
  }
  for (const ProfileSlice& s : slices_) {
    out += ",\n{\"ph\":\"X\",\"pid\":1,\"tid\":" + std::to_string(tid(s.track)) +
           ",\"ts\":" + micros(s.startNs) + ",\"dur\":" + micros(s.endNs - s.startNs) +
           ",\"name\":" + quoted(s.name) + ",\"cat\":" + quoted(profile_track_name(s.track));
    if (!s.args.empty()) {
      out += ",\"args\":{";
      for (size_t i = 0; i < s.args.size(); ++i)
        out += (i ? "," : "") + quoted(s.args[i].first) + ":" + std::to_string(s.args[i].second);
      out += "}";
    }
    out += "}";
  }
  out += "\n],\"otherData\":{\"clock\":\"simulated time\"}}\n";
  return out;
}

}  // namespace flashupd
