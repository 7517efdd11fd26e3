// The GDB server on fuzzed bytes from a debugger: framing, acknowledgements,
// interrupts and every request, against a small target. The debugger's end
// sends the input and reads what comes back, so neither side waits on the other.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "emu/gdb_server.h"

namespace {

// 64 bytes of memory at 0x1000, points refused at odd addresses, a run that ends
// after a few resumes; "monitor stop" raises the stop flag as a signal would.
class SmallTarget : public emu::GdbTarget {
 public:
  explicit SmallTarget(std::atomic<bool>& stop) : stop_(stop) {}
  uint32_t read_register(int index) override { return registers_[index]; }
  void write_register(int index, uint32_t value) override { registers_[index] = value; }
  bool read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes,
                   std::string* why) override {
    for (uint32_t i = 0; i < length && address + i >= 0x1000 && address + i < 0x1040; ++i)
      bytes->push_back(memory_[address + i - 0x1000]);
    if (bytes->empty()) *why = "nothing at that address";
    return !bytes->empty();
  }
  bool write_memory(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) override {
    if (address < 0x1000 || address >= 0x1040 || bytes.size() > 0x1040 - address) {
      *why = "outside the memory";
      return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) memory_[address - 0x1000 + i] = bytes[i];
    return true;
  }
  bool insert_point(emu::GdbPoint, uint32_t address, uint32_t, std::string* why) override {
    if (address % 2 == 0) return true;
    *why = "odd address";
    return false;
  }
  bool remove_point(emu::GdbPoint, uint32_t address, uint32_t) override { return address % 2 == 0; }
  emu::GdbStop resume(bool step, const std::function<bool()>& interrupted) override {
    emu::GdbStop stop;
    if (interrupted()) stop.signal = emu::kGdbSigInt;
    if (!step && ++resumes_ > 8) return end_interrupted();
    if (!step && resumes_ % 3 == 0) stop.kind = emu::GdbStop::kBreakpoint;
    return stop;
  }
  std::string monitor(const std::string& command) override {
    if (command == "stop") stop_ = true;
    return command.empty() ? "" : "did " + command + "\n";
  }
  emu::GdbStop end_interrupted() override {
    emu::GdbStop stop;
    stop.kind = emu::GdbStop::kExited;
    stop.exitCode = 130;
    stop.message = "the run ended\n";
    return stop;
  }

 private:
  std::atomic<bool>& stop_;
  uint32_t registers_[kRegisterCount] = {};
  uint8_t memory_[0x40] = {};
  int resumes_ = 0;
};

// Sends the bytes and reads every reply until the server closes its end.
void play_debugger(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  bool writing = true;
  for (;;) {
    if (writing && sent == size) {
      ::shutdown(fd, SHUT_WR);
      writing = false;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) return;
    if (p.revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread debugger(play_debugger, fds[0], data, size);
  std::atomic<bool> stop{false};
  SmallTarget target(stop);
  emu::GdbServer server(
      fds[1], target, [](const std::string&) {}, &stop);
  server.serve();
  ::close(fds[1]);
  debugger.join();
  ::close(fds[0]);
  return 0;
}
