/*
 * Turns an address text into a listening TCP socket and hands over a single debugger connection
 * from it. The text is split into host and port, each address the host resolves to is tried until
 * one can be bound, and the port actually bound is read back from the socket. The object owns the
 * listening descriptor until a connection is accepted; the accepted descriptor then belongs to the
 * caller.
 */
#include "emu/gdb_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/number_text.h"

namespace emu {

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";

// "PORT", "HOST:PORT" or "[V6HOST]:PORT".
bool split_host_port(const std::string& text, std::string* host, std::string* port) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:1234"
  // gives "[::1]" and "1234", and the brackets are then stripped because getaddrinfo takes the
  // bare address.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = kDefaultHost;
    *port = text;
  } else {
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
      *host = host->substr(1, host->size() - 2);
  }
  // ":1234" ends here: only a text without a colon gets the default host.
  if (host->empty()) return false;
  const sim::NumberText number = sim::read_number(*port, 65535, sim::Digits::kDecimal);
  if (number.status != sim::NumberText::kNumber) return false;
  *port = std::to_string(number.value);
  return true;
}

}  // namespace

std::unique_ptr<GdbListener> GdbListener::open(const std::string& hostPort, std::string* error) {
  std::string host, port;
  if (!split_host_port(hostPort, &host, &port)) {
    *error = "'" + hostPort + "' is not [HOST:]PORT";
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = host + ": " + gai_strerror(rc);
    return nullptr;
  }
  int fd = -1;
  std::string why;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
      // Saved before close, which may change errno.
      why = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + hostPort + ": " + why;
    return nullptr;
  }
  // With port 0 the system picks the number at bind time, so it has to be asked for.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  const bool ipv6 = bound.ss_family == AF_INET6;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
  const uint16_t chosen = ipv6 ? ntohs(v6->sin6_port) : ntohs(v4->sin_port);
  const bool everyInterface =
      ipv6 ? IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) : v4->sin_addr.s_addr == INADDR_ANY;
  return std::unique_ptr<GdbListener>(new GdbListener(fd, host, chosen, everyInterface));
}

std::string GdbListener::address() const {
  const std::string port = std::to_string(port_);
  return host_.find(':') != std::string::npos ? "[" + host_ + "]:" + port : host_ + ":" + port;
}

GdbListener::~GdbListener() {
  if (fd_ >= 0) ::close(fd_);
}

int GdbListener::accept_one(const std::atomic<bool>* stop, std::string* error) {
  // Bounds how long a raised stop flag can go unnoticed; without a flag, poll blocks indefinitely.
  constexpr int kStopPollMs = 100;
  int client = -1;
  while (client < 0) {
    if (stop && stop->load()) {
      error->clear();
      return -1;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, stop ? kStopPollMs : -1);
    if (ready < 0 && errno != EINTR) break;
    // A timeout or a signal goes round again, past the check of the stop flag.
    if (ready <= 0) continue;
    client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A connection dropped by its peer before it was accepted is no failure of the listener, so
    // the wait goes on.
    if (client < 0 && errno != EINTR && errno != ECONNABORTED) break;
  }
  if (client < 0) {
    *error = std::string("waiting for the debugger: ") + std::strerror(errno);
    return -1;
  }
  // Packets are small and answered one by one: no waiting to fill a segment.
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::close(fd_);
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // descriptor.
  fd_ = -1;
  return client;
}

}  // namespace emu
