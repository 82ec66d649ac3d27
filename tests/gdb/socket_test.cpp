// The listener: the loopback only, and a free port when asked for one.
#include "tw/gdb/socket.h"

#include <gtest/gtest.h>

namespace tw::gdb {
namespace {

TEST(GdbListen, AddressesAreTheLoopbackOnly) {
  EXPECT_EQ(parseListenAddress("3333"), 3333);
  EXPECT_EQ(parseListenAddress("127.0.0.1:3333"), 3333);
  EXPECT_EQ(parseListenAddress(":3333"), 3333);
  EXPECT_EQ(parseListenAddress("0"), 0);  // a free port
  for (const char* bad : {"", "65536", "0.0.0.0:3333", "localhost:3333", "33a", "-1"}) {
    EXPECT_FALSE(parseListenAddress(bad).has_value()) << bad;
  }
  Listener l(0);
  EXPECT_NE(l.port(), 0);
}

}  // namespace
}  // namespace tw::gdb
