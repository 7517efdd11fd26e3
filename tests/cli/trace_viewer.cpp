/*
 * Starts a headless browser, runs a script inside its developer tools page and turns the JSON text
 * that comes back into a ViewerLoad. The loader opens a page target, attaches to it, navigates,
 * waits for the load event and then evaluates the importer with the trace text as its argument.
 * Each step goes through one Browser object, whose calls are strictly one after another and share
 * a receive buffer, a message counter and a single deadline. A step that fails ends the load
 * early, and the fields filled so far tell how far it got.
 */
#include "trace_viewer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace clitest {

namespace {

using nlohmann::json;

// The importer as the Performance panel uses it: the file read as JSON (an object
// with traceEvents or a bare array), parsed with every handler, and the threads of
// each process with their slices read back.
constexpr const char* kImport = R"JS(
(async (text) => {
  let Trace;
  try {
    Trace = await import('devtools://devtools/bundled/models/trace/trace.js');
  } catch (e) {
    return JSON.stringify({missing: String(e)});
  }
  try {
    const file = JSON.parse(text);
    const events = Array.isArray(file) ? file : file.traceEvents;
    if (!Array.isArray(events)) return JSON.stringify({error: 'no traceEvents in the file'});
    const model = Trace.TraceModel.Model.createWithAllHandlers();
    await model.parse(events);
    const parsed = model.parsedTrace(0);
    if (!parsed) return JSON.stringify({error: 'the importer kept no trace'});
    const tracks = [];
    for (const [, process] of parsed.data.Renderer.processes)
      for (const [, thread] of process.threads)
        tracks.push({name: thread.name ?? '', slices: thread.entries.map(e => e.name),
                     ends_us: thread.entries.map(e => e.ts + (e.dur ?? 0)),
                     duration_us: thread.entries.reduce((sum, e) => sum + (e.dur ?? 0), 0)});
    return JSON.stringify({tracks});
  } catch (e) {
    return JSON.stringify({error: String(e)});
  }
})
)JS";

constexpr const char* kDevtools = "devtools://devtools/bundled/devtools_app.html";

// Chromium on the other end of its debugging pipe: commands in on fd 3, answers
// and events out on fd 4, each message a JSON text ended by a NUL byte.
class Browser {
 public:
  // When a pipe cannot be made, pid_ and to_ keep their -1 and started() answers false; a failed
  // fork leaves pid_ at -1 with the same result.
  explicit Browser(const std::string& profile) {
    ::mkdir(profile.c_str(), 0700);
    int commands[2], answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) return;
    const std::string log = profile + "/chromium.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Out of the way of 3 and 4 first, then into place.
      int in = ::fcntl(commands[0], F_DUPFD, 10), out = ::fcntl(answers[1], F_DUPFD, 10);
      ::dup2(in, 3);
      ::dup2(out, 4);
      int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (logFd >= 0) {
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
      }
      std::vector<std::string> args = {"chromium",
                                       "--headless",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--user-data-dir=" + profile,
                                       "--remote-debugging-pipe"};
      // Chromium refuses to start as root with its sandbox on, as happens in many containers.
      if (::geteuid() == 0) args.push_back("--no-sandbox");
      args.push_back("about:blank");
      // The pointers lead into the strings of args, so args must not change from here to the exec.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    to_ = commands[1];
    from_ = answers[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  // The wait after the signal reaps the child, so no zombie is left and the browser process has
  // ended when the destructor returns.
  ~Browser() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && to_ >= 0; }

  // Sends a command and returns its answer; null when none came in time.
  json call(const std::string& method, json params, const std::string& session = "") {
    json m = {{"id", ++lastId_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    std::string text = m.dump();
    // dump() writes control characters as escapes, so this NUL is the only one in the message and
    // marks its end.
    text.push_back('\0');
    // A pipe may take only part of a long message, and the evaluate command carries a whole trace,
    // so writing resumes at the first unsent byte.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return nullptr;
      done += static_cast<size_t>(n);
    }
    // Events and older answers that arrive before this id are read and dropped.
    return next([this](const json& a) { return a.contains("id") && a["id"] == lastId_; });
  }
  // The next message that matches, reading on until the deadline.
  template <class Match>
  json next(Match match) {
    for (;;) {
      size_t end;
      // One read may bring several messages or a piece of one. With "A", NUL, "B", NUL, "C"
      // buffered and B matching, A is dropped, B is returned and "C" waits for its remaining bytes
      // in a later call.
      while ((end = buffer_.find('\0')) != std::string::npos) {
        // With exceptions off, malformed text gives a discarded value, which is skipped.
        json message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!message.is_discarded() && match(message)) return message;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int lastId_ = 0;
  std::string buffer_;
  // Set once at construction: all calls together have 120 seconds, not each of them.
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(120);
};

}  // namespace

// The first track wins when several share the name. The pointer leads into tracks and holds only
// while that vector lives unchanged.
const ViewerTrack* ViewerLoad::track(const std::string& name) const {
  for (const ViewerTrack& t : tracks)
    if (t.name == name) return &t;
  return nullptr;
}

ViewerLoad load_in_trace_viewer(const std::string& traceText, const std::string& profile) {
  ViewerLoad load;
  Browser browser(profile);
  if (!browser.started()) return load;
  json target = browser.call("Target.createTarget", {{"url", "about:blank"}});
  if (target.is_null() || !target.contains("result")) return load;
  json attached =
      browser.call("Target.attachToTarget", {{"targetId", target["result"]["targetId"]}, {"flatten", true}});
  if (attached.is_null() || !attached.contains("result")) return load;
  const std::string session = attached["result"]["sessionId"];
  // Page events are sent only once the domain is enabled, so this comes before the navigation
  // whose load event is awaited.
  browser.call("Page.enable", json::object(), session);
  browser.call("Page.navigate", {{"url", kDevtools}}, session);
  json loaded = browser.next([&](const json& m) {
    return m.value("method", "") == "Page.loadEventFired" && m.value("sessionId", "") == session;
  });
  if (loaded.is_null()) return load;
  // Dumping the text as a JSON string makes it a quoted script literal, with its own quotes and
  // line feeds escaped.
  const std::string expression = std::string(kImport) + "(" + json(traceText).dump() + ")";
  json answer =
      browser.call("Runtime.evaluate",
                   {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
  if (answer.is_null() || !answer.contains("result") || !answer["result"].contains("result")) return load;
  // The outer result is the protocol's answer, the inner one describes the value the script's
  // promise resolved to.
  const json& value = answer["result"]["result"];
  if (value.value("type", "") != "string") {
    load.error = "the developer tools gave no answer: " + answer.dump();
    return load;
  }
  json found = json::parse(value["value"].get<std::string>());
  // Here the browser ran but the importer module did not load, so toolFound stays false while
  // error says why.
  if (found.contains("missing")) {
    load.error = found["missing"];
    return load;
  }
  load.toolFound = true;
  if (found.contains("error")) {
    load.error = found["error"];
    return load;
  }
  for (const json& t : found["tracks"])
    load.tracks.push_back({t["name"], t["slices"].get<std::vector<std::string>>(),
                           t["ends_us"].get<std::vector<double>>(), t["duration_us"]});
  return load;
}

}  // namespace clitest
