// Where the debugger connects: loopback by default, a chosen port, refusals.
#include "emu/gdb_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Port 0 asks the system for a free port, so port() has to give the number really bound, not the 0
// asked for. The client below connects to that number.
TEST(GdbListener, PortZeroTakesAFreeLoopbackPortThatAcceptsOneClient) {
  std::string error;
  auto listener = emu::GdbListener::open("0", &error);
  ASSERT_TRUE(listener) << error;
  EXPECT_EQ(listener->host(), "127.0.0.1");
  ASSERT_NE(listener->port(), 0);

  // accept_one waits for a connection, so the client connects from a thread of its own. The byte
  // it sends shows that the descriptor accepted is this connection.
  std::thread client([port = listener->port()] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(::send(fd, "+", 1, 0), 1);
    ::close(fd);
  });
  int fd = listener->accept_one(nullptr, &error);
  ASSERT_GE(fd, 0) << error;
  char c = 0;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 1);
  EXPECT_EQ(c, '+');
  ::close(fd);
  client.join();
}

TEST(GdbListener, MalformedAddressesAreRefusedWithTheText) {
  // In order: no text, no port, no host, a port above 65535, letters after the digits, a negative
  // port.
  for (const char* text : {"", "host:", ":1234", "127.0.0.1:99999", "12ab", "127.0.0.1:-1"}) {
    std::string error;
    EXPECT_FALSE(emu::GdbListener::open(text, &error)) << text;
    EXPECT_NE(error.find("is not [HOST:]PORT"), std::string::npos) << text << ": " << error;
  }
  std::string error;
  // Well formed, but names under .invalid are reserved and do not resolve. The wording is left
  // open; some reason must be given.
  EXPECT_FALSE(emu::GdbListener::open("no-such-host.invalid:0", &error));
  EXPECT_FALSE(error.empty());
}

// What the user is told to give the debugger, and whether any host may connect.
TEST(GdbListener, NamesItsAddressAndWhetherEveryInterfaceListens) {
  struct Case {
    const char* given;
    const char* address;  // before the port
    bool everyInterface;
  };
  for (const Case& c : {Case{"0", "127.0.0.1:", false}, Case{"127.0.0.1:0", "127.0.0.1:", false},
                        Case{"0.0.0.0:0", "0.0.0.0:", true}, Case{"[::]:0", "[::]:", true}}) {
    std::string error;
    auto listener = emu::GdbListener::open(c.given, &error);
    ASSERT_TRUE(listener) << c.given << ": " << error;
    // The system picks the port, so the expected text is completed with port().
    EXPECT_EQ(listener->address(), c.address + std::to_string(listener->port())) << c.given;
    EXPECT_EQ(listener->on_every_interface(), c.everyInterface) << c.given;
  }
}

TEST(GdbListener, TheStopFlagEndsTheWaitForAConnection) {
  // Starts non-empty, so the check for "" below shows that it was cleared.
  std::string error = "unset";
  auto listener = emu::GdbListener::open("0", &error);
  ASSERT_TRUE(listener) << error;
  std::atomic<bool> stop{false};
  // The delay gives accept_one time to be waiting when the flag changes. No client ever connects
  // here.
  std::thread signal([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  EXPECT_EQ(listener->accept_one(&stop, &error), -1);
  EXPECT_EQ(error, "");  // no failure: the run was told to stop
  signal.join();
}

TEST(GdbListener, ExplicitHostAndTakenPort) {
  std::string error;
  auto first = emu::GdbListener::open("127.0.0.1:0", &error);
  ASSERT_TRUE(first) << error;
  // The first listener is still in scope and holds the port, so the second cannot have it.
  auto second = emu::GdbListener::open("127.0.0.1:" + std::to_string(first->port()), &error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("cannot listen on"), std::string::npos) << error;
}

}  // namespace
