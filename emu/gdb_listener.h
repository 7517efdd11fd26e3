// The socket a debugger connects to: `[HOST:]PORT`, loopback unless a host is
// given; port 0 lets the system choose one, which port() then tells.
#pragma once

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
  // Waits for one connection and stops listening; -1 on failure.
  int accept_one(std::string* error);

 private:
  GdbListener(int fd, std::string host, uint16_t port) : fd_(fd), host_(std::move(host)), port_(port) {}

  int fd_;
  std::string host_;
  uint16_t port_;
};

}  // namespace emu
