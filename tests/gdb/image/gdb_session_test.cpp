// gdb-multiarch in batch mode against tarnwick-sim --gdb with the real image:
// what an engineer does at the debugger, checked in gdb's own words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using tw::testing::Child;
using tw::testing::findProgram;
using tw::testing::Finished;
using tw::testing::ScratchDir;

constexpr auto kLimit = std::chrono::milliseconds(120s);

std::string scenario(const std::string& name) { return std::string(TW_SCENARIO_DIR) + "/" + name; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every "simulated time X s" that `monitor time` printed, in order.
std::vector<double> monitorTimes(const std::string& out) {
  static const std::regex kTime(R"(simulated time ([0-9.]+) s)");
  std::vector<double> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kTime); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stod((*it)[1].str()));
  }
  return times;
}

// tarnwick-sim serving gdb on a port of its choosing; killed with the test
// if it is still there.
class Server {
 public:
  explicit Server(const std::vector<std::string>& args) : child_(argv(args), true, true) {
    static const std::regex kPort(R"(listening on 127\.0\.0\.1:([0-9]+);)");
    std::smatch m;
    const std::string& out = child_.waitFor("; the run waits", 60s) ? child_.output() : std::string();
    if (std::regex_search(out, m, kPort)) {
      port_ = static_cast<std::uint16_t>(std::stoul(m[1].str()));
    }
  }
  std::optional<std::uint16_t> port() const { return port_; }
  Finished finish() { return child_.wait(kLimit); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& args) {
    std::vector<std::string> a = {TW_SIM_PATH, "--image", TW_IMAGE_PATH, "--gdb", "0"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }
  Child child_;
  std::optional<std::uint16_t> port_;
};

std::vector<std::string> gdbArgv(std::uint16_t port, const std::vector<std::string>& commands) {
  std::vector<std::string> a = {
      findProgram({"gdb-multiarch"}), "-batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off",
      // A loaded machine may be slow to answer; a
      // packet sent again would shift the replies.
      "-ex", "set remotetimeout 30", "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
  for (const std::string& c : commands) {
    a.push_back("-ex");
    a.push_back(c);
  }
  a.push_back(TW_IMAGE_PATH);
  return a;
}

// Runs gdb to its end. A reply that came late or twice shows in gdb's
// warnings, whatever the test looks at.
Finished runGdb(std::uint16_t port, const std::vector<std::string>& commands) {
  Child gdb(gdbArgv(port, commands), true, true);
  Finished f = gdb.wait(kLimit);
  EXPECT_EQ(f.out.find("Invalid remote reply"), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find("Ignoring packet error"), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find("Remote communication error"), std::string::npos) << f.out;
  return f;
}

class GdbSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(findProgram({"gdb-multiarch"}).empty()) << "gdb-multiarch is not installed";
  }
};

TEST_F(GdbSession, BreakAtRxtReadsTheReceiveBufferAndRegisters) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"break Rxt", "continue", "print/x Modlink_rxBuffer[0]",
                                               "print sizeof(Modlink_rxBuffer)", "info symbol $pc",
                                               "print $sp >= 0x1fff8000 && $sp < 0x20008000", "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("Breakpoint 1, Rxt ()"), std::string::npos) << gdb.out;
  // The first byte the module sent: its acknowledgement of the first write.
  EXPECT_NE(gdb.out.find("$1 = 0x6"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("$2 = 32"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("Rxt in section .text"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("$3 = true"), std::string::npos) << gdb.out;
  EXPECT_EQ(gdb.out.find("Cannot access memory"), std::string::npos) << gdb.out;
  const Finished sim = server.finish();
  EXPECT_FALSE(sim.timedOut) << "the run outlived the kill";
}

TEST_F(GdbSession, WatchpointOnFlagStopsInTheEdgeHandler) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  // The built-in scenario's one edge comes at 6 s.
  const Finished gdb = runGdb(*server.port(), {"break main", "continue", "watch Flag", "continue", "bt 1",
                                               "print Flag", "monitor time", "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("Hardware watchpoint 2: Flag"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("Old value = 0"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("New value = 1"), std::string::npos) << gdb.out;
  // Stopped right after the store, still in the handler that made it.
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(#0 .*ExInterrupt \(\))"))) << gdb.out;
  const std::vector<double> t = monitorTimes(gdb.out);
  ASSERT_EQ(t.size(), 1U) << gdb.out;
  EXPECT_GE(t[0], 6.0);
  EXPECT_LT(t[0], 6.001);
  server.finish();
}

TEST_F(GdbSession, StepGoesIntoReadComm) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"break Rxt", "continue", "next", "step", "bt 2", "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(#0 +ReadComm \(AddrReg=)"))) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(#1 .* in Rxt \(\))"))) << gdb.out;
  server.finish();
}

TEST_F(GdbSession, CtrlCInterruptsARunningCore) {
  // Greetings for most of a year keep the core busy for far longer than the
  // test waits, however fast the machine (an hour takes a fraction of a
  // second on some).
  Server server({"--quiet", scenario("long_run.yaml"), "--duration", "8000h"});
  ASSERT_TRUE(server.port());
  Child gdb(gdbArgv(*server.port(), {"echo resuming\\n", "continue", "monitor time", "kill"}), true, true);
  ASSERT_TRUE(gdb.waitFor("resuming", kLimit)) << gdb.output();
  std::this_thread::sleep_for(300ms);
  // What the terminal's Ctrl-C does: gdb sends the interrupt to the target.
  ::kill(gdb.pid(), SIGINT);
  const Finished out = gdb.wait(kLimit);
  ASSERT_FALSE(out.timedOut) << out.out;
  EXPECT_NE(out.out.find("received signal SIGINT"), std::string::npos) << out.out;
  const std::vector<double> t = monitorTimes(out.out);
  ASSERT_EQ(t.size(), 1U) << out.out;
  EXPECT_GT(t[0], 0.0);
  EXPECT_LT(t[0], 8000.0 * 3600);
  const Finished sim = server.finish();
  EXPECT_FALSE(sim.timedOut);
}

TEST_F(GdbSession, TimeStandsStillWhileTheCoreIsHalted) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(
      *server.port(), {"break Rxt", "continue", "monitor time", "shell sleep 0.3", "monitor time", "stepi",
                       "monitor time", "monitor help", "monitor events 3", "monitor frobnicate", "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  const std::vector<double> t = monitorTimes(gdb.out);
  ASSERT_EQ(t.size(), 3U) << gdb.out;
  EXPECT_EQ(t[0], t[1]) << "time moved while the core was halted";
  EXPECT_GE(t[2], t[1]);
  EXPECT_NE(gdb.out.find("monitor reset"), std::string::npos) << gdb.out;
  // The timeline's lines: the configuration writes before the first Rxt.
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(\d+\.\d+ s  write 0x[0-9A-F]{2} := )"))) << gdb.out;
  EXPECT_NE(gdb.out.find("unknown monitor command 'frobnicate'"), std::string::npos) << gdb.out;
  server.finish();
}

TEST_F(GdbSession, MonitorResetPowersUpAgainAndTheRunRepeatsItself) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"break Rxt", "continue", "monitor time", "monitor reset",
                                               "maintenance flush register-cache", "info symbol $pc",
                                               "monitor time", "continue", "monitor time", "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("power-up again"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("CyResetHandler in section .text"), std::string::npos) << gdb.out;
  const std::vector<double> t = monitorTimes(gdb.out);
  ASSERT_EQ(t.size(), 3U) << gdb.out;
  EXPECT_GT(t[0], 0.0);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_EQ(t[2], t[0]) << "the same run from power-up reaches Rxt at the same time";
  server.finish();
}

TEST_F(GdbSession, DetachLetsTheRunGoOnToItsVerdict) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"break Rxt", "continue", "detach"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("(Remote target) detached"), std::string::npos) << gdb.out;
  const Finished sim = server.finish();
  ASSERT_FALSE(sim.timedOut);
  EXPECT_EQ(sim.status, 0) << sim.out;
  EXPECT_NE(sim.out.find("PASS: all 9 expectations hold"), std::string::npos) << sim.out;
}

// Breakpoints, steps and a watchpoint leave every event at the simulated
// time it has without a debugger: with idle time fast-forwarded, and with
// every instruction run.
class SameEvents : public GdbSession, public ::testing::WithParamInterface<bool> {};

TEST_P(SameEvents, ARunWithBreakpointsLogsTheSameEvents) {
  const ScratchDir dir;
  const std::string plain = dir.file("plain.jsonl");
  const std::string debugged = dir.file("debugged.jsonl");
  std::vector<std::string> args = {"--quiet"};
  if (GetParam()) {
    args.emplace_back("--no-skip");
  }
  std::vector<std::string> argv = {TW_SIM_PATH, "--image", TW_IMAGE_PATH, "--events", plain};
  argv.insert(argv.end(), args.begin(), args.end());
  const Finished ref = tw::testing::run(argv, kLimit);
  ASSERT_EQ(ref.status, 0) << ref.out;

  args.insert(args.end(), {"--events", debugged});
  Server server(args);
  ASSERT_TRUE(server.port());
  const Finished gdb =
      runGdb(*server.port(), {"break Rxt", "continue", "continue", "break ReadComm", "continue", "stepi",
                              "stepi", "next", "delete", "watch Flag", "continue", "stepi", "delete",
                              "break Modlink_RXISR", "continue", "continue", "delete", "detach"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("New value = 1"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("Modlink_RXISR ()"), std::string::npos) << gdb.out;
  const Finished sim = server.finish();
  ASSERT_EQ(sim.status, 0) << sim.out;
  const std::string a = readFile(plain);
  const std::string b = readFile(debugged);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the event logs differ";
}

INSTANTIATE_TEST_SUITE_P(Gdb, SameEvents, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "NoSkip" : "Skip"; });

TEST_F(GdbSession, AHaltStopsTheCoreWithItsMessage) {
  // The PLL never locks: start-up ends in its failure loop.
  Server server({"--quiet", scenario("pll_never_locks.yaml")});
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"continue", "bt 1", "continue"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("the run halted (hang): endless loop: start-up failure loop"), std::string::npos)
      << gdb.out;
  EXPECT_NE(gdb.out.find("received signal SIGTRAP"), std::string::npos) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(#0 +CyStartupHalt \(errorCode=)"))) << gdb.out;
  // Going on ends the run; the scenario expects this halt, so it passes.
  EXPECT_NE(gdb.out.find("exited normally"), std::string::npos) << gdb.out;
  const Finished sim = server.finish();
  EXPECT_EQ(sim.status, 0) << sim.out;
}

// A bare protocol client on a socket, for what gdb itself would not do.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void packet(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) {
      sum += static_cast<unsigned char>(c);
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFFU);
    send("$" + payload + tail);
  }
  // Reads until a packet whose payload starts with `head` has come whole;
  // that payload, or empty after ten seconds of nothing.
  std::string await(const std::string& head) {
    for (;;) {
      const auto at = seen_.find("$" + head);
      if (at != std::string::npos) {
        const auto hash = seen_.find('#', at);
        if (hash != std::string::npos && hash + 2 < seen_.size()) {
          std::string payload = seen_.substr(at + 1, hash - at - 1);
          seen_.erase(0, hash + 3);
          return payload;
        }
      }
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        return {};
      }
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string seen_;
};

std::string fromHexText(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// A client that resumes the core and goes away: the run ends there, with
// its summary, rather than running on to its end or waiting for another.
TEST_F(GdbSession, AClientThatLeavesMidRunEndsTheRun) {
  // Long enough that the run cannot end by itself while the test goes on.
  Server server({"--quiet", scenario("long_run.yaml"), "--duration", "8000h"});
  ASSERT_TRUE(server.port());
  RawClient client(*server.port());
  ASSERT_TRUE(client.connected());
  client.packet("QStartNoAckMode");
  ASSERT_EQ(client.await("OK"), "OK");
  // Run, interrupt and look at the time until the core has run at all (the
  // run may still be starting on a loaded machine).
  double ran = 0;
  for (int attempt = 0; attempt < 50 && ran == 0; ++attempt) {
    client.packet("c");
    std::this_thread::sleep_for(100ms);
    client.send("\x03");
    ASSERT_EQ(client.await("T").substr(0, 3), "T02") << "stopped by the interrupt";
    client.packet("qRcmd,74696d65");  // "time"
    const std::vector<double> t = monitorTimes(fromHexText(client.await("")));
    ASSERT_EQ(t.size(), 1U);
    ran = t[0];
  }
  ASSERT_GT(ran, 0.0);
  client.packet("c");
  std::this_thread::sleep_for(100ms);
  client.close();
  const Finished sim = server.finish();
  ASSERT_FALSE(sim.timedOut);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sim.out, m, std::regex(R"(simulated time +([0-9.]+) s of 28800000 s)")))
      << sim.out;
  EXPECT_GE(std::stod(m[1].str()), ran);
}

TEST(GdbCommandLine, RefusesOtherAddressesAndRunsWithoutTheImage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--image", TW_IMAGE_PATH, "--gdb", "0.0.0.0:3333"}, "listens on the loopback only"},
      {{"--image", TW_IMAGE_PATH, "--gdb", "[::1]:3333"}, "listens on the loopback only"},
      {{"--gdb", "3333"}, "--gdb needs --image"},
      {{"--image", TW_IMAGE_PATH, "--gdb", "0", scenario("soak.yaml"), scenario("long_run.yaml")},
       "one scenario at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {TW_SIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv, true, true);
    const Finished f = child.wait(30s);
    EXPECT_EQ(f.status, 2) << f.out;
    EXPECT_NE(f.out.find(c.message), std::string::npos) << f.out;
  }
}

}  // namespace
