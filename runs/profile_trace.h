// Where a run's simulated time goes: the board's events turned into slices on a
// few tracks (the update's phases, the flash's erases and programs, the display's
// and the serial ports' busy times), written as a trace-event file that trace
// viewers load, and the time each kind of wait took in all.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "runs/run_phase.h"
#include "sim/events.h"

namespace flashupd {

// The tracks of the profile, one row each, in the order a viewer lists them.
enum class ProfileTrack : uint8_t { kPhases, kFlashErase, kFlashProgram, kDisplay, kConsole, kMirror };

struct ProfileTrackRow {
  ProfileTrack track;
  const char* name;  // "flash erase": the track's name in the viewer
};
inline constexpr ProfileTrackRow kProfileTracks[] = {
    {ProfileTrack::kPhases, "phases"},
    {ProfileTrack::kFlashErase, "flash erase"},
    {ProfileTrack::kFlashProgram, "flash program"},
    {ProfileTrack::kDisplay, "display"},
    {ProfileTrack::kConsole, "console port"},
    {ProfileTrack::kMirror, "mirror port"},
};
const char* profile_track_name(ProfileTrack track);

// The kinds of time a run is made of. They may overlap: the display can be busy
// while the flash erases.
enum class TimeConsumer : uint8_t {
  kSectorErases,
  kWordPrograms,
  kEraseSuspends,
  kDisplayWaits,
  kSerialWaits,
  kCpuTime,  // with a CPU clock: the time the updater's instructions took
};

struct TimeConsumerRow {
  TimeConsumer kind;
  const char* name;  // "sector erases": the summary's words
  const char* key;   // "sector-erases": the JSON's
};
inline constexpr TimeConsumerRow kTimeConsumers[] = {
    {TimeConsumer::kSectorErases, "sector erases", "sector-erases"},
    {TimeConsumer::kWordPrograms, "word programs", "word-programs"},
    {TimeConsumer::kEraseSuspends, "erase suspends", "erase-suspends"},
    {TimeConsumer::kDisplayWaits, "display waits", "display-waits"},
    {TimeConsumer::kSerialWaits, "serial waits", "serial-waits"},
    {TimeConsumer::kCpuTime, "CPU time", "cpu-time"},
};
const TimeConsumerRow& time_consumer_row(TimeConsumer kind);

struct ConsumedTime {
  TimeConsumer kind;
  uint64_t ns;
  bool operator==(const ConsumedTime&) const = default;
};

struct ProfileSlice {
  ProfileTrack track;
  uint64_t startNs;
  uint64_t endNs;
  std::string name;                                    // "erase sector 12", "program sector 12", "busy"
  std::vector<std::pair<std::string, uint64_t>> args;  // what the viewer shows beside it: {"words", 32768}
  bool operator==(const ProfileSlice&) const = default;
};

// Takes a run's events as they come, with the flash's busy line and the display's
// busy times among them (a run with signals on). The phases are those the run's
// views show (ShownPhase), under the status line's labels.
class ProfileTrace {
 public:
  explicit ProfileTrace(uint32_t serialBaud);

  void on_event(const sim::Event& event);
  // The run ended at endNs: what is still open ends there, and nothing reaches past it.
  // cpuNs: the time the CPU's instructions took (with a CPU clock; otherwise 0).
  void finish(uint64_t endNs, uint64_t cpuNs = 0);

  // In the order they began, track by track.
  const std::vector<ProfileSlice>& slices() const { return slices_; }
  // Every kind that took time, the largest first (after finish).
  std::vector<ConsumedTime> consumers() const;
  // The trace-event JSON file, simulated time on its time axis (after finish).
  std::string json() const;

 private:
  void phase(uint64_t atNs, Phase phase);
  void close_program_run();
  void close_erase(uint64_t atNs);
  void serial_byte(uint64_t atNs, sim::SerialLine line);

  uint64_t byteNs_;
  std::vector<ProfileSlice> slices_;
  uint64_t consumed_[std::size(kTimeConsumers)] = {};

  // The phase shown since phaseFrom_.
  ShownPhase shown_;
  uint64_t phaseFrom_ = 0;

  // The erase under way (busy line low) or suspended, and its sectors.
  enum class Erase : uint8_t { kNone, kBusy, kSuspended } erase_ = Erase::kNone;
  uint64_t eraseFrom_ = 0;
  bool resumed_ = false;
  std::vector<int> eraseSectors_;

  // Word programs since the last sector's programming began.
  bool programBusy_ = false;
  uint64_t programFrom_ = 0;
  int programSector_ = -1;
  uint64_t runFrom_ = 0, runTo_ = 0, runWords_ = 0, runBusyNs_ = 0;

  // The display's busy slices are made as they come; each serial line's bytes are
  // one slice for as long as they follow one another.
  struct Line {
    uint64_t from = 0, to = 0, bytes = 0;
  } lines_[2];
  bool finished_ = false;
};

}  // namespace flashupd
