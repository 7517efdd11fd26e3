#include "emu/gdb_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace emu {

namespace {

// Each byte becomes two hex digits: 0x1000 bytes make 8192 characters, below the PacketSize of
// 4000 hex (16384) that query() announces. Raising this means checking that figure too.
constexpr uint32_t kMaxMemoryRead = 0x1000;  // within the packet size we announce
// After the program has ended, the debugger closes the connection; a client that
// stays is not waited for longer than this.
constexpr int kAfterExitWaitMs = 3000;

// r0-r15 and cpsr as the ARM core feature names them; the order is the order of
// the registers in the g packet.
const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.core\">\n"
    "<reg name=\"r0\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r2\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r4\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r6\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r8\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r10\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"r12\" bitsize=\"32\" type=\"uint32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "</target>\n";

// Value of one hex digit in either case, or -1 for another character; callers test the sign before
// they shift the result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex number of at most eight digits, all of the text; false otherwise.
bool parse_hex(const std::string& text, uint32_t* value) {
  // Eight digits fill 32 bits exactly, so the shifts below cannot lose a leading digit. "1f" gives
  // 1, then 1 << 4 | 15 = 31.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Decodes digit pairs, high half first: "4f4b" becomes "OK". An odd length or a bad digit fails,
// and the output may then hold the bytes decoded so far. Empty text succeeds with no bytes.
bool parse_hex_bytes(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// "ADDR,LEN" as in m, M and Z packets.
bool parse_range(const std::string& text, uint32_t* address, uint32_t* length) {
  // Without the npos test, comma + 1 would wrap to 0 and the whole text would be parsed as the
  // length.
  size_t comma = text.find(',');
  return comma != std::string::npos && parse_hex(text.substr(0, comma), address) &&
         parse_hex(text.substr(comma + 1), length);
}

// A register's bytes in the target's order (little-endian), as hex.
std::string register_hex(uint32_t value) {
  // Each turn writes two digits and a terminator that the next turn overwrites; the last
  // terminator lands in text[8], hence nine chars. 0x12345678 gives "78563412".
  char text[9];
  for (int i = 0; i < 4; ++i) std::snprintf(text + 2 * i, 3, "%02x", (value >> (8 * i)) & 0xFF);
  return text;
}

// The inverse of register_hex(): exactly eight digits, lowest byte first, so "78563412" gives
// 0x12345678.
bool parse_register_hex(const std::string& hex, uint32_t* value) {
  std::string bytes;
  if (hex.size() != 8 || !parse_hex_bytes(hex, &bytes)) return false;
  uint32_t v = 0;
  // The step through uint8_t matters where char is signed: a byte such as 0x80 would otherwise
  // widen to 0xFFFFFF80 and set all the higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  *value = v;
  return true;
}

// Sum of the bytes as unsigned values, modulo 256. For "OK" it is 0x4f + 0x4b = 0x9a.
uint32_t checksum(const std::string& data) {
  unsigned sum = 0;
  for (char c : data) sum += static_cast<uint8_t>(c);
  return sum & 0xFF;
}

// Plain number, highest digit first and without padding, as addresses in stop replies are written;
// register values go through register_hex() instead.
std::string hex_number(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

GdbServer::GdbServer(int fd, GdbTarget& target, std::function<void(const std::string&)> log,
                     const std::atomic<bool>* stop)
    : fd_(fd), target_(target), log_(std::move(log)), stop_(stop) {}

// "OK" becomes "$OK#9a". The data goes in unescaped, and the tail needs four chars: '#', two
// digits and the terminator.
std::string GdbServer::frame(const std::string& data) {
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", checksum(data));
  return "$" + data + tail;
}

std::string GdbServer::to_hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (char c : bytes) {
    // Without the cast, a signed char of 0x80 would be formatted as "ffffff80" and cut to "ff" by
    // the buffer size.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(c));
    out += pair;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The connection
// ---------------------------------------------------------------------------

// Waits up to timeoutMs (-1: for ever) for bytes; false when none came, the
// connection is gone or, where it had to wait, the stop flag was raised.
bool GdbServer::fill(int timeoutMs) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  for (int waited = 0;;) {
    // Waiting for ever is waiting in slices, with a look at the stop flag between them.
    const int left = timeoutMs < 0 ? -1 : timeoutMs - waited;
    const int slice = stop_ && (left < 0 || left > kStopPollMs) ? kStopPollMs : left;
    const int ready = ::poll(&p, 1, slice);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0) waited += slice;
    if (timeoutMs >= 0 && waited >= timeoutMs) return false;
    if (stop_requested()) return false;
  }
  char buffer[4096];
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  reader_.feed(buffer, static_cast<size_t>(n));
  return true;
}

GdbServer::Read GdbServer::read_packet(std::string* packet) {
  using Kind = GdbPacketReader::Kind;
  std::deque<GdbPacketReader::Item>& items = reader_.items();
  for (;;) {
    if (stop_requested()) return Read::kStopped;
    while (!items.empty()) {
      GdbPacketReader::Item item = std::move(items.front());
      items.pop_front();
      switch (item.kind) {
        case Kind::kPacket:
          if (ackMode_) ::send(fd_, "+", 1, MSG_NOSIGNAL);
          *packet = std::move(item.data);
          return Read::kPacket;
        case Kind::kBadChecksum:
          if (ackMode_) ::send(fd_, "-", 1, MSG_NOSIGNAL);
          break;
        case Kind::kTooLong:
          if (log_)
            log_("the debugger sent a packet of more than the " + std::to_string(kPacketSize) +
                 " bytes announced; its connection is closed");
          closed_ = true;
          return Read::kClosed;
        case Kind::kInterrupt:
          return Read::kInterrupt;
        case Kind::kAck:
        case Kind::kNak:
          break;  // for replies that were taken already
      }
    }
    if (!fill(-1)) return closed_ || !stop_requested() ? Read::kClosed : Read::kStopped;
  }
}

bool GdbServer::send_packet(const std::string& data) {
  using Kind = GdbPacketReader::Kind;
  std::string framed = frame(data);
  for (int attempt = 0; attempt < 3; ++attempt) {
    size_t sent = 0;
    while (sent < framed.size()) {
      ssize_t n = ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    if (!ackMode_) return true;
    // The acknowledgement: a '-' asks for the packet again; a packet that comes
    // first shows that the debugger took this one. Interrupts stay for later.
    std::deque<GdbPacketReader::Item>& items = reader_.items();
    for (;;) {
      auto answer = std::find_if(items.begin(), items.end(),
                                 [](const GdbPacketReader::Item& i) { return i.kind != Kind::kInterrupt; });
      if (answer != items.end()) {
        if (answer->kind != Kind::kAck && answer->kind != Kind::kNak) return true;
        const bool again = answer->kind == Kind::kNak;
        items.erase(answer);
        if (!again) return true;
        break;
      }
      if (!fill(-1)) return false;
    }
  }
  return false;
}

// While the target runs: reads what has arrived without waiting; true when it
// holds an interrupt, the debugger has gone or the run was told to stop. What
// else arrives waits for the target to stop; past a few such items the rest is
// left unread.
bool GdbServer::poll_interrupt() {
  constexpr size_t kMaxWaiting = 64;
  if (interruptPending_ || stop_requested()) return true;
  std::deque<GdbPacketReader::Item>& items = reader_.items();
  while (items.size() < kMaxWaiting && fill(0)) {
  }
  auto at = std::find_if(items.begin(), items.end(), [](const GdbPacketReader::Item& i) {
    return i.kind == GdbPacketReader::Kind::kInterrupt;
  });
  if (at != items.end()) {
    items.erase(at);
    interruptPending_ = true;
  }
  return interruptPending_ || closed_;
}

// ---------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------

GdbServer::End GdbServer::serve() {
  std::string packet;
  for (;;) {
    Read r = read_packet(&packet);
    if (r == Read::kClosed) return End::kDisconnected;
    if (r == Read::kStopped) {
      // Told to stop while the target stood still: the debugger learns that the program ended.
      if (!send_stop(target_.end_interrupted())) return End::kDisconnected;
      break;
    }
    if (r == Read::kInterrupt) {
      // Stopped already: the debugger learns where.
      GdbStop stop;
      stop.signal = kGdbSigInt;
      if (!send_packet(stop_reply(stop))) return End::kDisconnected;
      continue;
    }
    if (!handle(packet)) break;
  }
  if (end_ == End::kExited) {
    // Let the debugger read the exit and close the connection first; after a stop
    // from outside, only what has come already is read (so that closing loses nothing).
    const int waitMs = stop_requested() ? 0 : kAfterExitWaitMs;
    while (fill(waitMs)) reader_.items().clear();
  }
  return end_;
}

std::string GdbServer::error(const std::string& why) {
  // A debugger retries a refused read as it steps; the user is told once.
  if (log_ && why != lastLogged_) log_(why);
  lastLogged_ = why;
  // The text form goes to clients that announced error-message+ in qSupported; others get a
  // numeric code.
  return errorMessages_ ? "E." + why : "E14";
}

bool GdbServer::handle(const std::string& p) {
  auto reply = [this](const std::string& data) { return send_packet(data); };
  // An empty packet gets kind '\0', which no case matches, so the default sends the empty reply.
  const char kind = p.empty() ? '\0' : p[0];
  const std::string args = p.empty() ? std::string() : p.substr(1);
  switch (kind) {
    case '?':
      return reply(stop_reply(lastStop_));
    case 'g':
      return reply(read_registers());
    case 'G':
      return reply(write_registers(args));
    case 'p':
      return reply(read_one_register(args));
    case 'P':
      return reply(write_one_register(args));
    case 'm':
      return reply(read_memory(args));
    case 'M':
      return reply(write_memory(args));
    case 'Z':
    case 'z':
      return reply(point(kind == 'Z', args));
    case 'c':
    case 'C':
    case 's':
    case 'S':
      // An address to resume at is not taken; a signal to deliver is ignored.
      if ((kind == 'c' || kind == 's') && !args.empty()) return reply("E01");
      return resume(kind == 's' || kind == 'S');
    case 'H':
    case 'T':
      return reply("OK");
    case 'D':
      // The result is ignored: the session ends as detached whether or not the reply got through.
      reply("OK");
      end_ = End::kDetached;
      return false;
    case 'k':
      end_ = End::kKilled;
      return false;
    case 'q':
    case 'Q':
      if (p == "QStartNoAckMode") {
        bool sent = reply("OK");  // still acknowledged
        // Cleared after the reply, because send_packet() must still wait for the '+' to this "OK".
        // Cleared earlier, that '+' would be left in input_.
        ackMode_ = false;
        return sent;
      }
      return reply(query(p));
    case 'v':
      if (p == "vCont?") return reply("vCont;c;C;s;S");
      if (p.rfind("vCont;", 0) == 0) return vcont(p.substr(6));
      if (p.rfind("vKill", 0) == 0) {
        reply("OK");
        end_ = End::kKilled;
        return false;
      }
      return reply("");
    default:
      return reply("");  // not supported: the empty reply says so
  }
}

std::string GdbServer::query(const std::string& p) {
  if (p.rfind("qSupported", 0) == 0) {
    errorMessages_ = p.find("error-message+") != std::string::npos;
    return "PacketSize=" + hex_number(static_cast<uint32_t>(kPacketSize)) +
           ";qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+";
  }
  if (p.rfind("qXfer:features:read:", 0) == 0) return features(p.substr(20));
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.rfind("qSymbol", 0) == 0) return "OK";
  if (p.rfind("qRcmd,", 0) == 0) {
    std::string command;
    if (!parse_hex_bytes(p.substr(6), &command)) return "E01";
    std::string output = target_.monitor(command);
    return output.empty() ? "OK" : to_hex(output);
  }
  return "";
}

std::string GdbServer::features(const std::string& args) {
  // "target.xml:OFFSET,LENGTH"
  size_t colon = args.find(':');
  uint32_t offset, length;
  if (colon == std::string::npos || !parse_range(args.substr(colon + 1), &offset, &length)) return "E01";
  if (args.substr(0, colon) != "target.xml") return "E00";
  const std::string xml = kTargetXml;
  // Reading at or past the end is a normal finish, and the test also keeps substr() from throwing
  // on a large offset.
  if (offset >= xml.size()) return "l";
  std::string part = xml.substr(offset, length);
  // 'm' means that more follows and 'l' that this is the last part. The client asks again, with
  // the offset moved on, until it sees 'l'.
  return (offset + part.size() < xml.size() ? "m" : "l") + part;
}

// ---------------------------------------------------------------------------
// Registers and memory
// ---------------------------------------------------------------------------

std::string GdbServer::read_registers() {
  std::string out;
  // Index order must match the register order in kTargetXml, since the g reply carries no names:
  // 17 registers of 8 digits, 136 in all.
  for (int i = 0; i < GdbTarget::kRegisterCount; ++i) out += register_hex(target_.read_register(i));
  return out;
}

std::string GdbServer::write_registers(const std::string& hex) {
  // Needs at least 8 * 17 = 136 digits; anything beyond them is ignored.
  if (hex.size() < 8u * GdbTarget::kRegisterCount) return "E01";
  for (int i = 0; i < GdbTarget::kRegisterCount; ++i) {
    uint32_t value;
    if (!parse_register_hex(hex.substr(8 * i, 8), &value)) return "E01";
    target_.write_register(i, value);
  }
  return "OK";
}

std::string GdbServer::read_one_register(const std::string& args) {
  uint32_t index;
  if (!parse_hex(args, &index)) return "E01";
  // Register numbers arrive in hex, so "p10" asks for 16, the cpsr. The bound is tested before the
  // target sees the index.
  if (index >= GdbTarget::kRegisterCount) return "E00";
  return register_hex(target_.read_register(static_cast<int>(index)));
}

std::string GdbServer::write_one_register(const std::string& args) {
  size_t eq = args.find('=');
  uint32_t index, value;
  // "0=78563412" writes 0x12345678 to r0: the number is plain hex, while the value is in target
  // byte order.
  if (eq == std::string::npos || !parse_hex(args.substr(0, eq), &index) ||
      !parse_register_hex(args.substr(eq + 1), &value))
    return "E01";
  if (index >= GdbTarget::kRegisterCount) return "E00";
  target_.write_register(static_cast<int>(index), value);
  return "OK";
}

std::string GdbServer::read_memory(const std::string& args) {
  uint32_t address, length;
  if (!parse_range(args, &address, &length)) return "E01";
  // A long request is shortened, not refused; a reply may hold fewer bytes than were asked for,
  // and the debugger reads the rest separately.
  if (length > kMaxMemoryRead) length = kMaxMemoryRead;
  std::vector<uint8_t> bytes;
  std::string why;
  // No bytes counts as a failure even if the target reports success, because an empty reply would
  // read as an unsupported request.
  if (!target_.read_memory(address, length, &bytes, &why) || bytes.empty()) return error(why);
  return to_hex(std::string(bytes.begin(), bytes.end()));
}

std::string GdbServer::write_memory(const std::string& args) {
  size_t colon = args.find(':');
  uint32_t address, length;
  std::string data;
  // The length counts decoded bytes: "8000,2:beef" carries two and is accepted, "8000,3:beef" is
  // refused before the target is touched.
  if (colon == std::string::npos || !parse_range(args.substr(0, colon), &address, &length) ||
      !parse_hex_bytes(args.substr(colon + 1), &data) || data.size() != length)
    return "E01";
  std::string why;
  if (!target_.write_memory(address, std::vector<uint8_t>(data.begin(), data.end()), &why)) return error(why);
  return "OK";
}

std::string GdbServer::point(bool insert, const std::string& args) {
  // "TYPE,ADDR,KIND"
  size_t comma = args.find(',');
  uint32_t type, address, length;
  if (comma == std::string::npos || !parse_hex(args.substr(0, comma), &type) ||
      !parse_range(args.substr(comma + 1), &address, &length))
    return "E01";
  if (type > static_cast<uint32_t>(GdbPoint::kAccess)) return "";
  GdbPoint kind = static_cast<GdbPoint>(type);
  if (!insert) return target_.remove_point(kind, address, length) ? "OK" : "E01";
  std::string why;
  if (target_.insert_point(kind, address, length, &why)) return "OK";
  return why.empty() ? "E01" : error(why);
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

// Actions "s:1;c": the first that names our thread or no thread decides.
bool GdbServer::vcont(const std::string& actions) {
  // For "s:1;c" the first action names thread 1, so the target steps and "c" is not looked at. For
  // "c:2;s" the first is passed over, and "s", which names no thread, applies.
  size_t start = 0;
  while (start <= actions.size()) {
    size_t end = actions.find(';', start);
    std::string action = actions.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = action.find(':');
    std::string thread = colon == std::string::npos ? "" : action.substr(colon + 1);
    if (thread.empty() || thread == "1" || thread == "-1" || thread == "p1.1" || thread == "p1.-1") {
      char a = action.empty() ? '\0' : action[0];
      if (a == 'c' || a == 'C') return resume(false);
      if (a == 's' || a == 'S') return resume(true);
      return send_packet("E01");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return send_packet("E01");
}

bool GdbServer::resume(bool step) {
  interruptPending_ = false;
  GdbStop stop = target_.resume(step, [this] { return poll_interrupt(); });
  interruptPending_ = false;
  if (closed_) return false;
  // A stop from outside ends the run, whatever stopped the target.
  if (stop.kind != GdbStop::kExited && stop_requested()) stop = target_.end_interrupted();
  if (!send_stop(stop)) return false;
  return stop.kind != GdbStop::kExited;
}

// The stop's message, if any, then its reply; an exit ends the session.
bool GdbServer::send_stop(const GdbStop& stop) {
  lastStop_ = stop;
  if (!stop.message.empty() && !send_packet(std::string("O").append(to_hex(stop.message)))) return false;
  if (!send_packet(stop_reply(stop))) return false;
  if (stop.kind == GdbStop::kExited) end_ = End::kExited;
  return true;
}

std::string GdbServer::stop_reply(const GdbStop& stop) const {
  char code[8];
  if (stop.kind == GdbStop::kExited) {
    // Two digits hold one byte, so the status is masked: 257 is reported as W01.
    std::snprintf(code, sizeof code, "W%02x", stop.exitCode & 0xFF);
    return code;
  }
  std::snprintf(code, sizeof code, "T%02x", stop.signal & 0xFF);
  std::string reply = code;
  if (stop.kind == GdbStop::kBreakpoint) reply += "swbreak:;";
  if (stop.kind == GdbStop::kWatch) {
    const char* name = stop.point == GdbPoint::kRead     ? "rwatch"
                       : stop.point == GdbPoint::kAccess ? "awatch"
                                                         : "watch";
    // A write watchpoint hit at 0x2000 with signal 5 yields "T05watch:2000;thread:1;".
    reply += std::string(name) + ":" + hex_number(stop.watchAddress) + ";";
  }
  return reply + "thread:1;";
}

}  // namespace emu
