// The socket a debugger connects to: `[HOST:]PORT`, loopback unless a host is
// given; port 0 lets the system choose one, which port() then tells.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace emu {

class GdbListener {
 public:
  // nullptr with the reason when the address is malformed or cannot be bound.
  static std::unique_ptr<GdbListener> open(const std::string& hostPort, std::string* error);
  ~GdbListener();
  GdbListener(const GdbListener&) = delete;
  GdbListener& operator=(const GdbListener&) = delete;

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // HOST:PORT as a debugger is to be given it, an IPv6 address in brackets.
  std::string address() const;
  // True when it listens on every interface (0.0.0.0, ::): any host that reaches
  // this one can then take control of the run.
  bool on_every_interface() const { return everyInterface_; }
  // Waits for one connection and stops listening; -1 on failure, or (error
  // empty) when `stop` was raised first: it is looked at every few tenths of a second.
  int accept_one(const std::atomic<bool>* stop, std::string* error);

 private:
  GdbListener(int fd, std::string host, uint16_t port, bool everyInterface)
      : fd_(fd), host_(std::move(host)), port_(port), everyInterface_(everyInterface) {}

  int fd_;
  std::string host_;
  uint16_t port_;
  bool everyInterface_;
};

}  // namespace emu
