// The GDB remote serial protocol on one connection: packets, acknowledgements,
// and the requests that a debugger of an ARM core makes (registers r0 to r15 and
// cpsr, memory, break- and watchpoints, step, continue, interrupt, monitor
// commands). What the requests do is the target's; this layer only speaks the
// protocol, so it keeps no state beyond its connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/gdb_packet_reader.h"

namespace emu {

// The kinds of Z packet, by their protocol numbers.
enum class GdbPoint : uint8_t {
  kSoftware = 0,  // software breakpoint
  kHardware = 1,  // hardware breakpoint (served like a software one)
  kWrite = 2,     // write watchpoint
  kRead = 3,      // read watchpoint
  kAccess = 4,    // access watchpoint
};

// Why the target stopped, or that it is gone.
struct GdbStop {
  enum Kind : uint8_t {
    kSignal,      // a step ended, or an interrupt (signal says which)
    kBreakpoint,  // a software or hardware breakpoint at the pc
    kWatch,       // a watchpoint of `point` kind at watchAddress
    kExited,      // the program ended; exitCode is its status
  };
  Kind kind = kSignal;
  int signal = 5;  // SIGTRAP
  GdbPoint point = GdbPoint::kWrite;
  uint32_t watchAddress = 0;
  int exitCode = 0;
  std::string message;  // shown on the debugger's console before the stop, if any
};

inline constexpr int kGdbSigInt = 2;
inline constexpr int kGdbSigTrap = 5;

// What the debugger works on. Registers are numbered 0-15 for r0-r15, 16 for cpsr.
class GdbTarget {
 public:
  static constexpr int kRegisterCount = 17;

  virtual ~GdbTarget() = default;
  virtual uint32_t read_register(int index) = 0;
  virtual void write_register(int index, uint32_t value) = 0;
  // Reads as many bytes from the start of the range as can be read without
  // changing the target; when that is none, false with the reason.
  virtual bool read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes,
                           std::string* why) = 0;
  virtual bool write_memory(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) = 0;
  // False when the target cannot place such a point there; why says so where the
  // user needs more than the debugger's own message.
  virtual bool insert_point(GdbPoint kind, uint32_t address, uint32_t length, std::string* why) = 0;
  virtual bool remove_point(GdbPoint kind, uint32_t address, uint32_t length) = 0;
  // Runs one instruction (step) or until something stops it. `interrupted` is to
  // be asked now and then while running: true once the debugger wants a stop.
  virtual GdbStop resume(bool step, const std::function<bool()>& interrupted) = 0;
  // A `monitor` command; the text to show the user.
  virtual std::string monitor(const std::string& command) = 0;
  // The program was told from outside to stop while the debugger held it: the
  // run ends now, and the exit the debugger is told comes back.
  virtual GdbStop end_interrupted() = 0;
};

// Serves one debugger on a connected stream socket (or either end of a socket pair).
class GdbServer {
 public:
  enum class End : uint8_t {
    kExited,        // the program ended (also by a stop from outside) and the debugger was told
    kDetached,      // the debugger let the program go on
    kKilled,        // the debugger asked to kill the program
    kDisconnected,  // the connection went away
  };

  // The packet size announced to the debugger: the most data a packet may carry.
  static constexpr size_t kPacketSize = 0x4000;

  // `log` receives what the user should learn outside the debugger (refused reads).
  // Once `stop` is raised (a signal to the program), the wait for the debugger
  // ends within kStopPollMs and the run ends as interrupted.
  GdbServer(int fd, GdbTarget& target, std::function<void(const std::string&)> log = {},
            const std::atomic<bool>* stop = nullptr);
  static constexpr int kStopPollMs = 100;

  // Answers requests until the session ends.
  End serve();

  // Packet framing, exposed for tests: "$data#xx" with the modulo-256 sum of data.
  static std::string frame(const std::string& data);
  static std::string to_hex(const std::string& bytes);

 private:
  enum class Read : uint8_t { kPacket, kInterrupt, kClosed, kStopped };

  Read read_packet(std::string* packet);
  bool fill(int timeoutMs);
  bool send_packet(const std::string& data);
  bool poll_interrupt();
  bool stop_requested() const { return stop_ && stop_->load(std::memory_order_relaxed); }
  bool send_stop(const GdbStop& stop);
  // Handles one request; false when the session is over.
  bool handle(const std::string& packet);
  bool resume(bool step);
  std::string stop_reply(const GdbStop& stop) const;
  std::string error(const std::string& why);

  std::string read_registers();
  std::string write_registers(const std::string& hex);
  std::string read_one_register(const std::string& args);
  std::string write_one_register(const std::string& args);
  std::string read_memory(const std::string& args);
  std::string write_memory(const std::string& args);
  std::string point(bool insert, const std::string& args);
  std::string query(const std::string& packet);
  std::string features(const std::string& args);
  bool vcont(const std::string& actions);

  int fd_;
  GdbTarget& target_;
  std::function<void(const std::string&)> log_;
  const std::atomic<bool>* stop_;
  GdbPacketReader reader_{kPacketSize};
  std::string lastLogged_;
  bool ackMode_ = true;
  bool errorMessages_ = false;  // the client takes "E.text" replies
  bool interruptPending_ = false;
  bool closed_ = false;
  GdbStop lastStop_;
  End end_ = End::kDisconnected;
};

}  // namespace emu
