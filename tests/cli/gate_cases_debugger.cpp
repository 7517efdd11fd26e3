// Runs under --gdb: a stop signal ends them as on any run, whether they wait for
// the debugger, stand still in it or run under it; a write watchpoint that could
// never stop is refused instead of letting the debugger wait for nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "background_run.h"
#include "gate_cases.h"
#include "snippet_image.h"

namespace clitest {

namespace {

// The debugger's end of the connection, packet by packet, as the test plays it.
class RawDebugger {
 public:
  explicit RawDebugger(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawDebugger() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send_packet(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<uint8_t>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string framed = "$" + data + tail;
    ASSERT_EQ(::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL), static_cast<ssize_t>(framed.size()));
  }
  // Everything received until `text` has come, the connection closed, or a minute went by.
  std::string read_until(const std::string& text) {
    for (int waited = 0; received_.find(text) == std::string::npos && waited < 60000; waited += 100) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
      // Every packet is acknowledged, as a debugger does before it goes on.
      if (received_.back() != '+') ::send(fd_, "+", 1, MSG_NOSIGNAL);
    }
    return received_;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

struct StopSignal {
  int number;
  const char* name;
};
constexpr StopSignal kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

// The JSON summary names the signal and the status is 128 + it.
void expect_interrupted(const ScratchDir& dir, int status, const StopSignal& s) {
  EXPECT_EQ(status, 128 + s.number) << read_text(dir.path("run.err"));
  const nlohmann::json j = parse_json(read_text(dir.path("run.out")));
  EXPECT_EQ(j["outcome"], "interrupted");
  EXPECT_EQ(j["details"], s.name);
}

void signal_while_waiting(const ScratchDir& dir, const StopSignal& s) {
  ASSERT_EQ(pack_small_image(dir, dir.path("update.elf")).status, 0);
  BackgroundRun run({"run", dir.path("update.elf"), "--engine", "arm", "--gdb", "127.0.0.1:0", "--json"},
                    dir.path("run.out"), dir.path("run.err"));
  ASSERT_NE(run.port(), 0) << read_text(dir.path("run.err"));
  run.signal(s.number);
  expect_interrupted(dir, run.wait(60), s);
}

void signal_while_stopped_in_the_debugger(const ScratchDir& dir) {
  ASSERT_EQ(pack_small_image(dir, dir.path("update.elf")).status, 0);
  BackgroundRun run({"run", dir.path("update.elf"), "--engine", "arm", "--gdb", "127.0.0.1:0", "--json"},
                    dir.path("run.out"), dir.path("run.err"));
  RawDebugger gdb(run.port());
  ASSERT_TRUE(gdb.connected()) << read_text(dir.path("run.err"));
  gdb.send_packet("?");
  ASSERT_NE(gdb.read_until("$T05").find("$T05"), std::string::npos);
  run.signal(SIGTERM);
  // The debugger is told the program's end with the status flashupd exits with.
  EXPECT_NE(gdb.read_until("$W8f#").find("$W8f#"), std::string::npos);
  expect_interrupted(dir, run.wait(60), kStopSignals[1]);
}

void signal_while_running_under_the_debugger(const ScratchDir& dir) {
  // An endless loop that reads the console's status register: the bus keeps the board's clock going.
  write_bytes(dir.path("loop.elf"), emu_test::snippet_image({
                                        0xE3A02209,  // mov r2, #0x90000000
                                        0xE3822603,  // orr r2, r2, #0x300000
                                        0xE2822008,  // add r2, r2, #8
                                        0xE5921000,  // loop: ldr r1, [r2]
                                        0xEAFFFFFD,  // b loop
                                    }));
  BackgroundRun run({"run", dir.path("loop.elf"), "--engine", "arm", "--gdb", "127.0.0.1:0", "--json"},
                    dir.path("run.out"), dir.path("run.err"));
  RawDebugger gdb(run.port());
  ASSERT_TRUE(gdb.connected()) << read_text(dir.path("run.err"));
  gdb.send_packet("c");
  ASSERT_NE(gdb.read_until("+").find('+'), std::string::npos);
  run.signal(SIGINT);
  const std::string told = gdb.read_until("$W82#");
  EXPECT_NE(told.find("$W82#"), std::string::npos) << told;
  expect_interrupted(dir, run.wait(60), kStopSignals[0]);
}

void watch_on_an_unreadable_register(const ScratchDir& dir) {
  if (run_program({"gdb-multiarch", "--version"}).status != 0)
    GTEST_SKIP() << "gdb-multiarch is not installed";
  ASSERT_EQ(pack_small_image(dir, dir.path("update.elf")).status, 0);
  BackgroundRun run({"run", dir.path("update.elf"), "--engine", "arm", "--gdb", "127.0.0.1:0", "--json"},
                    dir.path("run.out"), dir.path("run.err"));
  const int port = run.port();
  ASSERT_NE(port, 0) << read_text(dir.path("run.err"));
  // The panel's data register: reading it would move the display's address.
  const Outcome gdb = run_program({"gdb-multiarch", "-batch", "-nx", "-ex", "set remotetimeout 30", "-ex",
                                   "target remote 127.0.0.1:" + std::to_string(port), "-ex",
                                   "watch *(unsigned short*)0x60000052", "-ex", "continue", "-ex",
                                   "info registers pc", "-ex", "kill"});
  EXPECT_NE(gdb.err.find("Could not insert hardware watchpoint 1"), std::string::npos) << gdb.out << gdb.err;
  // Refused before the target ran: it still stands at the updater's first instruction.
  EXPECT_NE(gdb.out.find("pc             0x700000"), std::string::npos) << gdb.out;
  run.wait(60);
  const std::string err = read_text(dir.path("run.err"));
  EXPECT_NE(err.find("watch at 0x60000052 refused"), std::string::npos) << err;
  EXPECT_NE(err.find("awatch or rwatch"), std::string::npos) << err;
}

}  // namespace

std::vector<GateCase> debugger_gate_cases() {
  std::vector<GateCase> rows;
  for (const StopSignal& s : kStopSignals)
    rows.push_back({std::string("debugger_") + s.name + "_while_waiting_for_it_ends_the_run",
                    "under timeout 5 the run still waited for a connection two minutes later",
                    [s](const ScratchDir& dir) { signal_while_waiting(dir, s); }});
  rows.push_back({"debugger_SIGTERM_while_stopped_in_it_ends_the_run",
                  "the run stood in the debugger until a second signal killed it, with no summary",
                  signal_while_stopped_in_the_debugger});
  rows.push_back({"debugger_SIGINT_while_running_under_it_tells_it_the_status",
                  "GDB was told the program exited with 3 (W03) while flashupd exited 130",
                  signal_while_running_under_the_debugger});
  rows.push_back(
      {"debugger_watch_on_an_unreadable_register_is_refused",
       "watch on the panel's data register never stopped: gdb sat in continue to the end of the run",
       watch_on_an_unreadable_register});
  return rows;
}

}  // namespace clitest
