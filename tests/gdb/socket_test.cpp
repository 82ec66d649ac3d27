// The listener: the loopback only, and a free port when asked for one.
#include "tw/gdb/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace tw::gdb {
namespace {

TEST(GdbListen, AddressesAreTheLoopbackOnly) {
  EXPECT_EQ(parseListenAddress("3333"), 3333);
  EXPECT_EQ(parseListenAddress("127.0.0.1:3333"), 3333);
  EXPECT_EQ(parseListenAddress(":3333"), 3333);
  EXPECT_EQ(parseListenAddress("localhost:3333"), 3333);
  EXPECT_EQ(parseListenAddress("0"), 0);  // a free port
  for (const char* bad : {"", "65536", "0.0.0.0:3333", "localhost", "localhost:", "::1:3333", "33a", "-1"}) {
    EXPECT_FALSE(parseListenAddress(bad).has_value()) << bad;
  }
  Listener l(0);
  EXPECT_NE(l.port(), 0);
}

// A client that sends far faster than the session takes its packets is held
// back by the socket once a few dozen wait, and every packet still arrives,
// in order.
TEST(GdbSocket, AFloodOfInputIsHeldBackNotQueued) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SocketChannel channel(fds[0]);
  const std::string one = framePacket("m20000000,4");
  std::size_t sent = 0;
  std::size_t whole = 0;
  // 64 MiB, unless the socket stops taking it long before.
  const std::size_t limit = std::size_t{64} << 20;
  int idle = 0;
  while (sent < limit && idle < 20) {
    const ssize_t n = ::send(fds[1], one.data() + sent % one.size(), one.size() - sent % one.size(),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      idle = 0;
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    ++idle;  // the reader may still be catching up
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  whole = sent / one.size();
  EXPECT_LT(sent, limit) << "everything sent was read and queued";
  for (std::size_t i = 0; i < whole; ++i) {
    const std::optional<Incoming> in = channel.next();
    ASSERT_TRUE(in);
    ASSERT_EQ(in->kind, Incoming::Kind::Packet);
    ASSERT_EQ(in->payload, "m20000000,4") << i;
  }
  ::close(fds[1]);
}

}  // namespace
}  // namespace tw::gdb
