// The profile of a run from hand-made event streams: each case is the smallest
// stream that shows one rule of how events become slices and consumed time.
#include "runs/profile_trace.h"

#include <gtest/gtest.h>

namespace flashupd {
namespace {

using sim::Event;

// The streams below list their events in order of time; events at the same nanosecond keep the
// order in which the flash reports are written.
Event at(uint64_t ns, sim::EventWhat what) { return Event{ns, std::move(what)}; }
// These four build the flash's busy reports. The first flag says that the flash is busy, the
// second that an erase is the cause, and the third that an erase is suspended. A program is busy
// without the erase flag, and a suspended erase counts as not busy, which lets a program run
// inside it.
Event erase_busy(uint64_t ns) { return at(ns, sim::FlashBusy{true, true}); }
Event program_busy(uint64_t ns) { return at(ns, sim::FlashBusy{true}); }
Event idle(uint64_t ns) { return at(ns, sim::FlashBusy{false}); }
Event suspended(uint64_t ns) { return at(ns, sim::FlashBusy{false, false, true}); }

struct Case {
  const char* name;
  // When false, phase slices are dropped before the comparison, so that a case about something
  // else need not list them.
  bool phases;  // the phases' slices among those compared
  std::vector<Event> events;
  // The moment the run ends. Whatever is still open is closed here, and time past it does not
  // count.
  uint64_t endNs;
  std::vector<ProfileSlice> slices;
  std::vector<ConsumedTime> consumers;
  uint64_t cpuNs = 0;  // the instructions' time a clocked CPU put on the clock
};

// Ten bits to a byte, so each serial byte takes 10,000 ns in the cases below.
constexpr uint32_t kBaud = 1'000'000;  // a byte in 10 us

// Slices are listed track by track and by start within a track, consumers with the longest first.
// In the serial case 'b' comes at 5,000 while 'a' is on the wire until 10,000, so both form one
// slice to 20,000, and 'd' is cut at 100,000. The console's 35,000 and the mirror's 10,000 add up
// to 45,000, although they overlap. In the power cut, a display wait from 200 would last to 1,200
// but counts only 500, and the event at 1,500 adds nothing. A suspended erase counts its 200 + 200
// ns of work apart from the 100 ns pause.
const Case kCases[] = {
    {"an erase of two sectors in one command",
     false,
     {erase_busy(100), at(100, sim::FlashEraseStart{12}), at(150, sim::FlashEraseStart{13}), idle(900),
      at(900, sim::FlashEraseDone{12}), at(900, sim::FlashEraseDone{13})},
     1000,
     {{ProfileTrack::kFlashErase, 100, 900, "erase sectors 12, 13", {}}},
     {{TimeConsumer::kSectorErases, 800}}},
    {"an erase suspended for a program and resumed",
     false,
     {erase_busy(100), at(100, sim::FlashEraseStart{20}), suspended(300), at(310, sim::FlashWriteStart{5}),
      program_busy(310), idle(319), erase_busy(400), idle(600), at(600, sim::FlashEraseDone{20})},
     1000,
     {{ProfileTrack::kFlashErase, 100, 300, "erase sector 20", {}},
      {ProfileTrack::kFlashErase, 300, 400, "erase suspended", {}},
      {ProfileTrack::kFlashErase, 400, 600, "erase sector 20 (resumed)", {}},
      {ProfileTrack::kFlashProgram, 310, 319, "program sector 5", {{"words", 1}, {"busy_ns", 9}}}},
     {{TimeConsumer::kSectorErases, 400},
      {TimeConsumer::kEraseSuspends, 100},
      {TimeConsumer::kWordPrograms, 9}}},
    {"word programs grouped by the sector whose programming began",
     false,
     {at(0, sim::FlashWriteStart{9}), program_busy(0), idle(9), program_busy(20), idle(29),
      at(40, sim::FlashWriteStart{10}), program_busy(40), idle(49)},
     100,
     {{ProfileTrack::kFlashProgram, 0, 29, "program sector 9", {{"words", 2}, {"busy_ns", 18}}},
      {ProfileTrack::kFlashProgram, 40, 49, "program sector 10", {{"words", 1}, {"busy_ns", 9}}}},
     {{TimeConsumer::kWordPrograms, 27}}},
    {"an erase command ends the programs before it",
     false,
     {at(0, sim::FlashWriteStart{9}), program_busy(0), idle(9), erase_busy(50),
      at(50, sim::FlashEraseStart{9}), idle(80), program_busy(90), idle(99)},
     200,
     {{ProfileTrack::kFlashErase, 50, 80, "erase sector 9", {}},
      {ProfileTrack::kFlashProgram, 0, 9, "program sector 9", {{"words", 1}, {"busy_ns", 9}}},
      {ProfileTrack::kFlashProgram, 90, 99, "program sector 9", {{"words", 1}, {"busy_ns", 9}}}},
     {{TimeConsumer::kSectorErases, 30}, {TimeConsumer::kWordPrograms, 18}}},
    {"a power cut in the middle of an erase and of a display wait",
     false,
     {erase_busy(100), at(100, sim::FlashEraseStart{30}), at(200, sim::DisplayBusy{1000}),
      at(1500, sim::DisplayBusy{37})},
     700,
     {{ProfileTrack::kFlashErase, 100, 700, "erase sector 30", {}},
      {ProfileTrack::kDisplay, 200, 700, "busy", {}}},
     {{TimeConsumer::kSectorErases, 600}, {TimeConsumer::kDisplayWaits, 500}}},
    {"serial bytes queue behind one another, line by line",
     false,
     {at(0, sim::SerialByte{sim::SerialLine::kConsole, 'a'}),
      at(5'000, sim::SerialByte{sim::SerialLine::kConsole, 'b'}),
      at(7'000, sim::SerialByte{sim::SerialLine::kMirror, 'a'}),
      at(50'000, sim::SerialByte{sim::SerialLine::kConsole, 'c'}),
      at(95'000, sim::SerialByte{sim::SerialLine::kConsole, 'd'})},
     100'000,
     {{ProfileTrack::kConsole, 0, 20'000, "sending", {{"bytes", 2}}},
      {ProfileTrack::kConsole, 50'000, 60'000, "sending", {{"bytes", 1}}},
      {ProfileTrack::kConsole, 95'000, 100'000, "sending", {{"bytes", 1}}},
      {ProfileTrack::kMirror, 7'000, 17'000, "sending", {{"bytes", 1}}}},
     {{TimeConsumer::kSerialWaits, 45'000}}},
    {"the phases the views show, from the sector operations",
     true,
     {at(0, sim::FlashEraseStart{8}), at(250, sim::FlashEraseStart{30}), at(300, sim::FlashEraseStart{7}),
      at(400, sim::FlashWriteStart{9}), at(450, sim::FlashWriteStart{0})},
     500,
     {{ProfileTrack::kPhases, 0, 250, "FPGA sector", {}},
      {ProfileTrack::kPhases, 250, 400, "erase pass", {}},
      {ProfileTrack::kPhases, 400, 450, "code region", {}},
      {ProfileTrack::kPhases, 450, 500, "boot region", {}}},
     {}},
    {"checks until the first sector operation",
     true,
     {at(0, sim::DisplayBusy{10}), at(120, sim::FlashEraseStart{9})},
     200,
     {{ProfileTrack::kPhases, 0, 120, "checks", {}},
      {ProfileTrack::kPhases, 120, 200, "erase pass", {}},
      {ProfileTrack::kDisplay, 0, 10, "busy", {}}},
     {{TimeConsumer::kDisplayWaits, 10}}},
    {"a clocked CPU's time among the waits",
     false,
     {at(0, sim::DisplayBusy{400})},
     1000,
     {{ProfileTrack::kDisplay, 0, 400, "busy", {}}},
     {{TimeConsumer::kCpuTime, 600}, {TimeConsumer::kDisplayWaits, 400}},
     600},
};

TEST(ProfileTrace, TurnsEventsIntoSlicesAndConsumedTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new profile for each case, as it gathers state from event to event.
    ProfileTrace profile(kBaud);
    for (const Event& e : c.events) profile.on_event(e);
    // Must follow the last event and come before the results are read, since it closes the slices
    // that are still open, such as the erase cut at 700.
    profile.finish(c.endNs, c.cpuNs);
    std::vector<ProfileSlice> slices = profile.slices();
    if (!c.phases)
      std::erase_if(slices, [](const ProfileSlice& s) { return s.track == ProfileTrack::kPhases; });
    // Vectors compare element by element, so the order of the slices is checked along with their
    // contents.
    EXPECT_EQ(slices, c.slices);
    EXPECT_EQ(profile.consumers(), c.consumers);
  }
}

// Times go out in microseconds with three decimals, which keeps each nanosecond. The erase lasts
// 2,000,000 - 1,234,567 = 765,433 ns, written as 765.433. The phase it opens runs on to the end of
// the run, 3,000,001 - 1,234,567 = 1,765,434 ns, written as 1765.434; the odd last nanosecond
// would be lost to any rounding.
TEST(ProfileTrace, WritesExactMicrosecondsOnNamedTracks) {
  ProfileTrace profile(kBaud);
  profile.on_event(erase_busy(1'234'567));
  profile.on_event(at(1'234'567, sim::FlashEraseStart{3}));
  profile.on_event(idle(2'000'000));
  profile.finish(3'000'001);
  const std::string json = profile.json();
  // Looks for single records, not the whole text, so other records and their order may change
  // freely. A missing one is printed together with the full JSON.
  for (
      const char* part : {
          R"({"ph":"M","pid":1,"tid":2,"name":"thread_name","args":{"name":"flash erase"}})",
          R"({"ph":"X","pid":1,"tid":2,"ts":1234.567,"dur":765.433,"name":"erase sector 3","cat":"flash erase"})",
          R"({"ph":"X","pid":1,"tid":1,"ts":0.000,"dur":1234.567,"name":"checks","cat":"phases"})",
          R"({"ph":"X","pid":1,"tid":1,"ts":1234.567,"dur":1765.434,"name":"boot region","cat":"phases"})",
      })
    EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
}

}  // namespace
}  // namespace flashupd
