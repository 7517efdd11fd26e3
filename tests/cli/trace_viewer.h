// A trace viewer that works offline: the trace importer of the developer tools
// that ship inside Debian's chromium, driven headless over its debugging pipe.
// It reads a trace-event file as the Performance panel does and says which tracks
// and slices it found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct ViewerTrack {
  std::string name;                 // the thread's name in the file
  std::vector<std::string> slices;  // the names of its slices, in the viewer's order
  std::vector<double> endsUs;       // where each ends on the viewer's time axis, in microseconds
  double durationUs = 0;            // of all its slices together, in the viewer's microseconds
};

struct ViewerLoad {
  bool toolFound = false;  // chromium could be started and its developer tools loaded
  std::string error;       // why the viewer did not take the file; empty when it did
  std::vector<ViewerTrack> tracks;
  const ViewerTrack* track(const std::string& name) const;
};

// Hands the file's text to the viewer's importer; profile is a fresh directory for
// chromium's user data and its log.
ViewerLoad load_in_trace_viewer(const std::string& traceText, const std::string& profile);

}  // namespace clitest
