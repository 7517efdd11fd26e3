// The remote protocol layer over a socket pair: the test plays the debugger on
// one end, the server serves a scripted target on the other.
#include "emu/gdb_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using emu::GdbPoint;
using emu::GdbServer;
using emu::GdbStop;

// One request to set or clear a point as the target received it; insert is false for a removal.
struct PointCall {
  bool insert;
  GdbPoint kind;
  uint32_t address;
  uint32_t length;
};

// The server calls this target from the thread that start() creates. Tests therefore fill in its
// fields before start() and look at them after a reply has come back or the thread has been
// joined.
class ScriptedTarget : public emu::GdbTarget {
 public:
  uint32_t registers[kRegisterCount] = {};
  std::map<uint32_t, uint8_t> memory;  // readable bytes; others are refused
  std::vector<PointCall> points;
  std::vector<bool> resumes;  // step or not, per resume
  std::vector<std::string> monitors;
  // What the next resume does; by default a stop for a step.
  std::function<GdbStop(const std::function<bool()>&)> onResume = [](const std::function<bool()>&) {
    return GdbStop{};
  };

  uint32_t read_register(int index) override { return registers[index]; }
  void write_register(int index, uint32_t value) override { registers[index] = value; }
  bool read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes,
                   std::string* why) override {
    // Reading stops at the first address without an entry, and what came before it still counts as
    // success. With bytes at 0x100 to 0x102, a read of 16 from 0x101 gives two bytes. The count()
    // test also keeps operator[] from adding entries for addresses that were merely asked about.
    for (uint32_t i = 0; i < length && memory.count(address + i); ++i) bytes->push_back(memory[address + i]);
    if (bytes->empty()) *why = "nothing readable at " + std::to_string(address);
    return !bytes->empty();
  }
  bool write_memory(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) override {
    // The first address alone decides whether the write is taken.
    if (!memory.count(address)) {
      *why = "read-only";
      return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) memory[address + static_cast<uint32_t>(i)] = bytes[i];
    return true;
  }
  bool insert_point(GdbPoint kind, uint32_t address, uint32_t length, std::string* why) override {
    // Recorded before the answer is chosen, so refused points appear in the list too.
    points.push_back({true, kind, address, length});
    // Two kinds are refused in different ways: kRead gives a reason and kHardware leaves the text
    // empty. The server answers them with different error codes.
    if (kind == GdbPoint::kRead) *why = "no read watchpoints here";
    return kind != GdbPoint::kHardware && kind != GdbPoint::kRead;
  }
  bool remove_point(GdbPoint kind, uint32_t address, uint32_t length) override {
    points.push_back({false, kind, address, length});
    return true;
  }
  GdbStop resume(bool step, const std::function<bool()>& interrupted) override {
    resumes.push_back(step);
    return onResume(interrupted);
  }
  std::string monitor(const std::string& command) override {
    monitors.push_back(command);
    // The command "quiet" has no output, which lets a test see how the server answers a command
    // that prints nothing.
    return command == "quiet" ? "" : "did " + command + "\n";
  }
  GdbStop end_interrupted() override {
    ++interruptedEnds;
    GdbStop s;
    s.kind = GdbStop::kExited;
    // 143 is 0x8f, which the debugger sees as W8f.
    s.exitCode = 143;
    s.message = "the run ended: interrupted\n";
    return s;
  }
  int interruptedEnds = 0;
};

// The debugger's end: frames requests, checks the server's acknowledgements and
// reads its replies.
class Session : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = fds[0];
    serverFd_ = fds[1];
  }
  // serve() blocks for the whole session, so it gets its own thread and the test body stays free
  // to play the debugger. Its result goes into end_, which tests read after joining the thread. An
  // onResume script has to be in place before this call.
  void start() {
    thread_ = std::thread([this] {
      GdbServer server(
          serverFd_, target_, [this](const std::string& line) { logged_ += line + "\n"; }, &stop_);
      end_ = server.serve();
      ::close(serverFd_);
      done_ = true;
    });
  }
  // A `c` into a target that runs until it is interrupted, then stops with SIGINT.
  void continue_into_a_loop() {
    // The script returns once interrupted() says so. It sets running_ first, so that the caller
    // can wait until the target is really inside resume; a Ctrl-C or stop flag sent earlier would
    // test the stopped state instead.
    target_.onResume = [this](const std::function<bool()>& interrupted) {
      running_ = true;
      while (!interrupted()) std::this_thread::yield();
      GdbStop s;
      s.signal = emu::kGdbSigInt;
      return s;
    };
    start();
    send_raw(GdbServer::frame("c"));
    EXPECT_EQ(read_byte(), '+');
    while (!running_) std::this_thread::yield();
  }
  void TearDown() override {
    // Closing the client end comes first: a server still waiting for packets then sees the
    // connection go and returns. Joining first would wait for a server that has nothing to end it.
    if (client_ >= 0) ::close(client_);
    if (thread_.joinable()) thread_.join();
  }

  void send_raw(const std::string& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // Gives '\0' when the connection is closed or nothing arrives within five seconds, so waiting
  // for one byte cannot hang the test.
  char read_byte() {
    char c = 0;
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1 || ::recv(client_, &c, 1, 0) != 1) return '\0';
    return c;
  }
  // One packet from the server, acknowledged; its data.
  std::string read_reply() {
    char c;
    // Bytes before the '$' are skipped. "<closed>" also stands for a server that stayed silent too
    // long.
    while ((c = read_byte()) != '$') {
      if (c == '\0') return "<closed>";
    }
    std::string data;
    while ((c = read_byte()) != '#') data += c;
    // Braces fix the order of the two calls from left to right, so the digits of the sum land in
    // the order sent. Framing the data again then checks that sum.
    std::string sum{read_byte(), read_byte()};
    EXPECT_EQ(GdbServer::frame(data), "$" + data + "#" + sum);
    if (acks_) send_raw("+");
    return data;
  }
  // One full exchange: send a framed packet, expect its '+' while acknowledgements are on, and
  // return the reply. Packets with no reply or with several are sent with send_raw instead.
  std::string request(const std::string& data) {
    send_raw(GdbServer::frame(data));
    if (acks_) {
      EXPECT_EQ(read_byte(), '+') << data;
    }
    return read_reply();
  }
  void close_client() {
    ::close(client_);
    // Marks the descriptor as closed so that TearDown does not close it a second time.
    client_ = -1;
  }

  ScriptedTarget target_;
  int client_ = -1;
  int serverFd_ = -1;
  // Whether both sides still acknowledge packets; a test clears it after agreeing on no-ack mode.
  bool acks_ = true;
  std::thread thread_;
  std::string logged_;
  std::atomic<bool> done_{false};
  std::atomic<bool> running_{false};  // the target of continue_into_a_loop() runs
  std::atomic<bool> stop_{false};     // the program's stop flag
  GdbServer::End end_ = GdbServer::End::kKilled;
};

TEST(GdbFrame, ChecksumIsTheSumOfTheDataModulo256) {
  // 'O' is 0x4f and 'K' is 0x4b, which add up to 0x9a.
  EXPECT_EQ(GdbServer::frame("OK"), "$OK#9a");
  EXPECT_EQ(GdbServer::frame(""), "$#00");
  // The length is given explicitly. The byte 0xff must come out as two digits, with no sign
  // extension.
  EXPECT_EQ(GdbServer::to_hex(std::string("\x01\xff", 2)), "01ff");
}

TEST_F(Session, BadChecksumIsRefusedAndTheGoodPacketAnswered) {
  start();
  // The sum of "?" is 0x3f, so 00 is wrong. The server answers with '-' alone and no packet, and
  // the same request with a right sum then works.
  send_raw("$?#00");
  EXPECT_EQ(read_byte(), '-');
  EXPECT_EQ(request("?"), "T05thread:1;");
  EXPECT_EQ(request("qfThreadInfo"), "m1");
  EXPECT_EQ(request("qsThreadInfo"), "l");
  EXPECT_EQ(request("qAttached"), "1");
  EXPECT_EQ(request("vMustReplyEmpty"), "");
  EXPECT_EQ(request("D"), "OK");
  thread_.join();
  EXPECT_EQ(end_, GdbServer::End::kDetached);
}

TEST_F(Session, AnnouncesFeaturesAndDescribesAnArmCore) {
  start();
  std::string supported = request("qSupported:multiprocess+;swbreak+");
  for (const char* feature : {"qXfer:features:read+", "swbreak+", "vContSupported+", "QStartNoAckMode+"})
    EXPECT_NE(supported.find(feature), std::string::npos) << feature;
  EXPECT_EQ(request("vCont?"), "vCont;c;C;s;S");

  // Read in small parts, as a client with a small buffer would.
  std::string xml;
  for (;;) {
    char query[64];
    // The offset is what has been collected so far and the length is 0x40, both in hex. A reply
    // starts with 'm' when more follows and 'l' when it is the last part; that letter is cut off
    // before the text is joined.
    std::snprintf(query, sizeof query, "qXfer:features:read:target.xml:%zx,40", xml.size());
    std::string part = request(query);
    ASSERT_FALSE(part.empty());
    xml += part.substr(1);
    if (part[0] == 'l') break;
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
  size_t regs = 0;
  for (size_t at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) ++regs;
  // r0 to r15 and cpsr.
  EXPECT_EQ(regs, 17u);
  EXPECT_NE(xml.find("name=\"cpsr\""), std::string::npos);
  EXPECT_EQ(request("qXfer:features:read:other.xml:0,40"), "E00");
}

TEST_F(Session, RegistersGoLittleEndianInOrderR0ToCpsr) {
  // The low byte carries the index, so a register in the wrong place shows. Register 16 holds
  // 0x11223310 and is sent as 10332211, low byte first.
  for (int i = 0; i < 17; ++i) target_.registers[i] = 0x11223300u + static_cast<uint32_t>(i);
  start();
  std::string all = request("g");
  ASSERT_EQ(all.size(), 17u * 8);
  EXPECT_EQ(all.substr(0, 8), "00332211");
  EXPECT_EQ(all.substr(16 * 8), "10332211");
  // Register numbers are hex: p10 asks for register 16, and p11 for 17, one past the last.
  EXPECT_EQ(request("p10"), "10332211");  // cpsr is register 16
  EXPECT_EQ(request("p11"), "E00");
  EXPECT_EQ(request("Pf=04007000"), "OK");
  EXPECT_EQ(target_.registers[15], 0x00700004u);

  std::string written(17 * 8, '0');
  // Each register takes eight digits, so position 8 is register 1. The zeros around it also
  // overwrite the value just put in register 15.
  written.replace(8, 8, "78563412");
  EXPECT_EQ(request("G" + written), "OK");
  EXPECT_EQ(target_.registers[1], 0x12345678u);
  EXPECT_EQ(target_.registers[15], 0u);
  EXPECT_EQ(request("Gzz"), "E01");
}

TEST_F(Session, MemoryReadsWhatTheTargetAllowsAndSaysWhyNot) {
  target_.memory = {{0x100, 0xDE}, {0x101, 0xAD}, {0x102, 0xBE}};
  start();
  EXPECT_EQ(request("m100,2"), "dead");
  // The length is hex as well: 16 bytes asked for, two given.
  EXPECT_EQ(request("m101,10"), "adbe");  // the readable start of the range
  EXPECT_EQ(request("m200,4"), "E14");
  // The reply carries just a code, so the reason goes to the log. The target writes the address in
  // decimal: 0x200 is 512.
  EXPECT_NE(logged_.find("nothing readable at 512"), std::string::npos);
  EXPECT_EQ(request("m100"), "E01");
  EXPECT_EQ(request("M101,2:0102"), "OK");
  EXPECT_EQ(target_.memory[0x102], 0x02);
  EXPECT_EQ(request("M101,2:01"), "E01");  // length and data differ
  EXPECT_EQ(request("M300,1:00"), "E14");
  EXPECT_EQ(request("X100,0:"), "");  // binary writes not taken: the client falls back to M
}

TEST_F(Session, ErrorsCarryTheirReasonWhenTheClientTakesText) {
  start();
  request("qSupported:error-message+");
  // The same read gives E14 to a client that has not announced error-message.
  EXPECT_EQ(request("m200,4"), "E.nothing readable at 512");
}

TEST_F(Session, PointsReachTheTargetWithKindAddressAndLength) {
  start();
  EXPECT_EQ(request("Z0,700010,4"), "OK");
  EXPECT_EQ(request("Z2,90300010,1"), "OK");
  EXPECT_EQ(request("Z4,1000,4"), "OK");
  EXPECT_EQ(request("z0,700010,4"), "OK");
  EXPECT_EQ(request("Z1,700020,4"), "E01");  // the scripted target refuses hardware breakpoints
  EXPECT_EQ(request("Z3,1000,4"), "E14");    // ... and read watchpoints, saying why
  EXPECT_NE(logged_.find("no read watchpoints here"), std::string::npos) << logged_;
  EXPECT_EQ(request("Z5,0,4"), "");
  EXPECT_EQ(request("Z0,xyz,4"), "E01");
  // Eight requests were sent. The unknown type Z5 and the address that is not hex were answered
  // without asking the target, which leaves six.
  ASSERT_EQ(target_.points.size(), 6u);
  EXPECT_TRUE(target_.points[0].insert);
  EXPECT_EQ(target_.points[1].kind, GdbPoint::kWrite);
  EXPECT_EQ(target_.points[1].address, 0x90300010u);
  EXPECT_EQ(target_.points[1].length, 1u);
  EXPECT_EQ(target_.points[2].kind, GdbPoint::kAccess);
  EXPECT_FALSE(target_.points[3].insert);
}

struct StopCase {
  const char* name;
  GdbStop stop;
  std::string reply;
  friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
};

// Session is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StopReply : public Session, public testing::WithParamInterface<StopCase> {};

TEST_P(StopReply, NamesWhatStoppedTheTarget) {
  GdbStop stop = GetParam().stop;
  target_.onResume = [stop](const std::function<bool()>&) { return stop; };
  start();
  EXPECT_EQ(request("c"), GetParam().reply);
  // "?" repeats the last stop.
  EXPECT_EQ(request("?"), GetParam().reply);
}

GdbStop breakpoint() {
  GdbStop s;
  s.kind = GdbStop::kBreakpoint;
  return s;
}

// The kind picks the word in the reply (watch, rwatch or awatch), and the address follows in hex
// without leading zeros.
GdbStop watch(GdbPoint kind, uint32_t address) {
  GdbStop s;
  s.kind = GdbStop::kWatch;
  s.point = kind;
  s.watchAddress = address;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopReply,
    testing::Values(StopCase{"step", GdbStop{}, "T05thread:1;"},
                    StopCase{"breakpoint", breakpoint(), "T05swbreak:;thread:1;"},
                    StopCase{"write_watch", watch(GdbPoint::kWrite, 0x90300010),
                             "T05watch:90300010;thread:1;"},
                    StopCase{"read_watch", watch(GdbPoint::kRead, 0x7a0000), "T05rwatch:7a0000;thread:1;"},
                    StopCase{"access_watch", watch(GdbPoint::kAccess, 0x10), "T05awatch:10;thread:1;"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(Session, StepContinueAndVcontPickTheRightResume) {
  start();
  request("s");
  request("c");
  // Of several actions the first that fits the thread counts: s:1 names thread 1, so this is a
  // step and the c after it is for other threads.
  request("vCont;s:1;c");
  request("vCont;c");
  request("vCont;s:p1.1");
  request("S05");
  EXPECT_EQ(request("vCont;r700000,700010"), "E01");
  EXPECT_EQ(request("c700000"), "E01");  // resuming elsewhere is not taken
  // Six entries for eight requests: the two refused ones must not have moved the target.
  EXPECT_EQ(target_.resumes, (std::vector<bool>{true, false, true, false, true, true}));
}

TEST_F(Session, CtrlCWhileRunningStopsTheTargetWithSigint) {
  continue_into_a_loop();
  // An interrupt is a bare byte, not a packet, so no '+' comes before the stop reply.
  send_raw("\x03");
  EXPECT_EQ(read_reply(), "T02thread:1;");
  // A Ctrl-C while stopped is answered at once.
  send_raw("\x03");
  EXPECT_EQ(read_reply(), "T02thread:1;");
}

TEST_F(Session, EndOfTheProgramIsReportedAsAnExitWithItsMessage) {
  target_.onResume = [](const std::function<bool()>&) {
    GdbStop s;
    s.kind = GdbStop::kExited;
    s.exitCode = 3;
    s.message = "outcome: bus-error\n";
    return s;
  };
  start();
  // One resume brings two packets here, the message as hex console output and then the exit code,
  // so request() does not fit.
  send_raw(GdbServer::frame("vCont;c"));
  EXPECT_EQ(read_byte(), '+');
  EXPECT_EQ(read_reply(), "O" + GdbServer::to_hex("outcome: bus-error\n"));
  EXPECT_EQ(read_reply(), "W03");
  close_client();
  thread_.join();
  EXPECT_EQ(end_, GdbServer::End::kExited);
}

TEST_F(Session, MonitorCommandsAreDecodedAndTheirOutputHexEncoded) {
  start();
  EXPECT_EQ(request("qRcmd," + GdbServer::to_hex("flash 12")), GdbServer::to_hex("did flash 12\n"));
  // An empty output is answered with OK, as an empty reply would mean that the command is not
  // supported.
  EXPECT_EQ(request("qRcmd," + GdbServer::to_hex("quiet")), "OK");
  // Not hex, so the target is not asked; the list below holds the other two commands.
  EXPECT_EQ(request("qRcmd,zz"), "E01");
  EXPECT_EQ(target_.monitors, (std::vector<std::string>{"flash 12", "quiet"}));
}

TEST_F(Session, WithoutAcknowledgementsTheServerSendsNone) {
  start();
  EXPECT_EQ(request("QStartNoAckMode"), "OK");
  // Cleared after the exchange, because the request that turns acknowledgements off is still
  // acknowledged itself.
  acks_ = false;
  EXPECT_EQ(request("p0"), "00000000");
  EXPECT_EQ(request("qC"), "QC1");
}

TEST_F(Session, KillAndAClosedConnectionEndTheSession) {
  start();
  // A kill is acknowledged but gets no reply packet.
  send_raw(GdbServer::frame("k"));
  EXPECT_EQ(read_byte(), '+');
  thread_.join();
  EXPECT_EQ(end_, GdbServer::End::kKilled);
}

TEST_F(Session, APacketLongerThanAnnouncedClosesTheConnection) {
  start();
  // The size is announced in hex: 0x4000 is 16384.
  EXPECT_NE(request("qSupported").find("PacketSize=4000;"), std::string::npos);
  // The most a packet may carry is taken.
  const std::string longest = "X" + std::string(GdbServer::kPacketSize - 1, '0');
  EXPECT_EQ(request(longest), "");
  // One byte more, never ended: the connection goes at once, not at its end.
  send_raw("$" + std::string(GdbServer::kPacketSize + 1, '0'));
  // The client end is still open and no '#' was sent, so the join returns because the server
  // itself gave up on the packet.
  thread_.join();
  EXPECT_EQ(end_, GdbServer::End::kDisconnected);
  EXPECT_NE(logged_.find("a packet of more than the 16384 bytes announced"), std::string::npos) << logged_;
}

// A stop signal to the program while the debugger holds the target or lets it
// run: the run ends, and the debugger is told the exit status of the program.
class StoppedFromOutside : public Session {
 protected:
  void expect_interrupted_end() {
    // The target's message has to come before the exit status, since the exit ends the session.
    EXPECT_EQ(read_reply(), "O" + GdbServer::to_hex("the run ended: interrupted\n"));
    EXPECT_EQ(read_reply(), "W8f");
    thread_.join();
    EXPECT_EQ(end_, GdbServer::End::kExited);
    EXPECT_EQ(target_.interruptedEnds, 1);
  }
};

TEST_F(StoppedFromOutside, WhileStoppedTheRunEndsAndTheDebuggerIsTold) {
  start();
  // A finished exchange shows that the server is up and holds the target stopped before the flag
  // is set.
  EXPECT_EQ(request("?"), "T05thread:1;");
  stop_ = true;
  expect_interrupted_end();
}

TEST_F(StoppedFromOutside, WhileRunningTheRunEndsAndTheDebuggerIsTold) {
  continue_into_a_loop();
  // The script loops until interrupted() is true, so the stop flag has to reach it that way. The
  // debugger must then see an exit, not the SIGINT stop that the script returns.
  stop_ = true;
  expect_interrupted_end();
}

TEST_F(Session, ClosedConnectionWhileRunningStopsTheTarget) {
  std::atomic<bool> running{false};
  // Captures a local flag by reference, so the thread has to be joined before the test returns.
  target_.onResume = [&running](const std::function<bool()>& interrupted) {
    running = true;
    while (!interrupted()) std::this_thread::yield();
    return GdbStop{};
  };
  start();
  send_raw(GdbServer::frame("c"));
  EXPECT_EQ(read_byte(), '+');
  while (!running) std::this_thread::yield();
  // With the client gone, interrupted() has to turn true, or the script would loop on and the join
  // would not return.
  close_client();
  thread_.join();
  EXPECT_EQ(end_, GdbServer::End::kDisconnected);
}

}  // namespace
