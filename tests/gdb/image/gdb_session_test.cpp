// gdb-multiarch in batch mode against tarnwick-sim --gdb with the real image:
// what an engineer does at the debugger, checked in gdb's own words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
  explicit Server(const std::vector<std::string>& args, const std::string& image = TW_IMAGE_PATH)
      : child_(argv(args, image), true, true) {
    static const std::regex kPort(R"(listening on 127\.0\.0\.1:([0-9]+);)");
    std::smatch m;
    const std::string& out = child_.waitFor("; the run waits", 60s) ? child_.output() : std::string();
    if (std::regex_search(out, m, kPort)) {
      port_ = static_cast<std::uint16_t>(std::stoul(m[1].str()));
    }
  }
  std::optional<std::uint16_t> port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  // What it printed so far, waiting up to `limit` for `needle`.
  std::string seen(const std::string& needle, std::chrono::milliseconds limit) {
    child_.waitFor(needle, limit);
    return child_.output();
  }
  Finished finish() { return child_.wait(kLimit); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& args, const std::string& image) {
    std::vector<std::string> a = {TW_SIM_PATH, "--image", image, "--gdb", "0"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }
  Child child_;
  std::optional<std::uint16_t> port_;
};

// gdb on `image`, connected with `connect` (then the address), running
// `commands`.
std::vector<std::string> gdbArgv(std::uint16_t port, const std::vector<std::string>& commands,
                                 const std::string& image = TW_IMAGE_PATH,
                                 const std::string& connect = "target remote 127.0.0.1:") {
  std::vector<std::string> a = {findProgram({"gdb-multiarch"}), "-batch", "-nx", "-ex", "set pagination off",
                                "-ex", "set confirm off",
                                // A loaded machine may be slow to answer; a
                                // packet sent again would shift the replies.
                                "-ex", "set remotetimeout 30", "-ex", connect + std::to_string(port)};
  for (const std::string& c : commands) {
    a.push_back("-ex");
    a.push_back(c);
  }
  a.push_back(image);
  return a;
}

// Runs gdb to its end. A reply that came late or twice shows in gdb's
// warnings, whatever the test looks at.
Finished runGdb(std::uint16_t port, const std::vector<std::string>& commands,
                const std::string& image = TW_IMAGE_PATH,
                const std::string& connect = "target remote 127.0.0.1:") {
  Child gdb(gdbArgv(port, commands, image, connect), true, true);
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

// The scenario run without gdb, its event log and waveforms written into
// `dir`, with `extra` options.
Finished plainRun(const ScratchDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      TW_SIM_PATH,          "--image", TW_IMAGE_PATH, "--events", dir.file("plain.jsonl"), "--vcd",
      dir.file("plain.vcd")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return tw::testing::run(argv, kLimit);
}

// A debugged run held against the same run without gdb: fast-forward on
// (false) or every instruction run (true).
class AgainstAPlainRun : public GdbSession, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> options() const {
    std::vector<std::string> o = {"--quiet"};
    if (GetParam()) {
      o.emplace_back("--no-skip");
    }
    return o;
  }
  // The debugged run's outputs equal the plain run's, byte for byte, and it
  // reaches the same verdict.
  void expectSameRun(const ScratchDir& dir, const Finished& plain, Server& server) {
    const Finished sim = server.finish();
    ASSERT_FALSE(sim.timedOut);
    EXPECT_EQ(sim.status, plain.status) << sim.out;
    EXPECT_NE(sim.out.find("PASS: all 9 expectations hold"), std::string::npos) << sim.out;
    const std::string events = readFile(dir.file("plain.jsonl"));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events == readFile(dir.file("debugged.jsonl"))) << "the event logs differ";
    const std::string vcd = readFile(dir.file("plain.vcd"));
    ASSERT_FALSE(vcd.empty());
    EXPECT_TRUE(vcd == readFile(dir.file("debugged.vcd"))) << "the waveforms differ";
  }
  std::vector<std::string> debuggedArgs(const ScratchDir& dir) const {
    std::vector<std::string> args = options();
    args.insert(args.end(), {"--events", dir.file("debugged.jsonl"), "--vcd", dir.file("debugged.vcd")});
    return args;
  }
};

class GoingBack : public AgainstAPlainRun {};

// Breakpoints, steps and a watchpoint leave every event at the simulated
// time it has without a debugger: with idle time fast-forwarded, and with
// every instruction run.
class SameEvents : public AgainstAPlainRun {};

TEST_P(SameEvents, ARunWithBreakpointsLogsTheSameEvents) {
  const ScratchDir dir;
  const Finished ref = plainRun(dir, options());
  ASSERT_EQ(ref.status, 0) << ref.out;

  Server server(debuggedArgs(dir));
  ASSERT_TRUE(server.port());
  const Finished gdb =
      runGdb(*server.port(), {"break Rxt", "continue", "continue", "break ReadComm", "continue", "stepi",
                              "stepi", "next", "delete", "watch Flag", "continue", "stepi", "delete",
                              "break Modlink_RXISR", "continue", "continue", "delete", "detach"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("New value = 1"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("Modlink_RXISR ()"), std::string::npos) << gdb.out;
  expectSameRun(dir, ref, server);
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
  // The next packet's payload, whatever it is; empty after ten seconds of
  // nothing.
  std::string next() { return await(""); }
  int fd() const { return fd_; }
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

// ---------------------------------------------------------------------------
// A debugger that behaves as the engineer's probe does.

// The resident memory of process `pid`, in kB; 0 if it cannot be read.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Every "VmRSS: N kB" in `out`, in kB.
std::vector<long> residentFigures(const std::string& out) {
  static const std::regex kRss(R"(VmRSS:\s+([0-9]+) kB)");
  std::vector<long> kb;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kRss); it != std::sregex_iterator(); ++it) {
    kb.push_back(std::stol((*it)[1].str()));
  }
  return kb;
}

// The sanitizers hold freed memory back for a while; for the memory tests
// the server gives it back at once, so that what it keeps is what it uses.
class FreedMemoryReused {
 public:
  FreedMemoryReused() {
    const char* was = std::getenv("ASAN_OPTIONS");
    if (was != nullptr) {
      before_ = was;
    }
    const std::string now = before_.empty() ? "quarantine_size_mb=0" : before_ + ":quarantine_size_mb=0";
    ::setenv("ASAN_OPTIONS", now.c_str(), 1);
  }
  ~FreedMemoryReused() {
    if (before_.empty()) {
      ::unsetenv("ASAN_OPTIONS");
    } else {
      ::setenv("ASAN_OPTIONS", before_.c_str(), 1);
    }
  }
  FreedMemoryReused(const FreedMemoryReused&) = delete;
  FreedMemoryReused& operator=(const FreedMemoryReused&) = delete;

 private:
  std::string before_;
};

// Instruction by instruction through start-up and through the first frame
// the radio port sends: every step moves (a taken conditional branch too),
// and after detach the run logs exactly the events it logs without gdb,
// with and without fast-forward.
class StepByStep : public AgainstAPlainRun {};

TEST_P(StepByStep, EveryStepMovesAndTheRunLogsTheSameEvents) {
  const ScratchDir dir;
  const Finished ref = plainRun(dir, options());
  ASSERT_EQ(ref.status, 0) << ref.out;

  const std::string script = dir.write("steps.py", R"(import gdb
def pc():
    return int(gdb.parse_and_eval("$pc")) & ~1
def steps(done):
    n = still = 0
    while not done() and n < 20000 and still < 10:
        before = pc()
        gdb.execute("stepi", to_string=True)
        n += 1
        if pc() == before:
            still += 1
    return n, still
main = int(gdb.parse_and_eval("(unsigned)&main")) & ~1
n, still = steps(lambda: pc() == main)
print("start-up: %d steps, %d stood still, at main: %s" % (n, still, pc() == main))
gdb.execute("break Modlink_PutArray")
gdb.execute("continue")
gdb.execute("delete")
back = int(gdb.parse_and_eval("$lr")) & ~1
n, still = steps(lambda: pc() == back)
print("frame: %d steps, %d stood still, returned: %s" % (n, still, pc() == back))
)");
  Server server(debuggedArgs(dir));
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"source " + script, "detach"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(gdb.out, m, std::regex(R"(start-up: (\d+) steps, 0 stood still, at main: True)")))
      << gdb.out;
  EXPECT_GT(std::stoi(m[1].str()), 100);  // the .data copy and the .bss loops among them
  ASSERT_TRUE(
      std::regex_search(gdb.out, m, std::regex(R"(frame: (\d+) steps, 0 stood still, returned: True)")))
      << gdb.out;
  EXPECT_GT(std::stoi(m[1].str()), 20);
  expectSameRun(dir, ref, server);
}

INSTANTIATE_TEST_SUITE_P(Gdb, StepByStep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "NoSkip" : "Skip"; });

// The reproducer's pattern: a breakpoint whose commands continue at every
// hit (gdb removes it, steps, inserts it and continues each time). The
// server's memory after 300 hits and after 5300 is the same, near enough.
TEST_F(GdbSession, BreakpointHitsLeaveTheServersMemoryFlat) {
  const FreedMemoryReused reuse;
  const ScratchDir dir;
  Server server({"--quiet", scenario("long_run.yaml"), "--duration", "8000h"});
  ASSERT_TRUE(server.port());
  const std::string status = "/proc/" + std::to_string(server.pid()) + "/status";
  const std::string script = dir.write("hits.gdb",
                                       "set $hits = 0\n"
                                       "break Modlink_RXISR\n"
                                       "commands\n"
                                       "silent\n"
                                       "set $hits = $hits + 1\n"
                                       "if $hits == 300\n"
                                       "shell grep VmRSS " +
                                           status +
                                           "\n"
                                           "end\n"
                                           "if $hits < 5300\n"
                                           "continue\n"
                                           "end\n"
                                           "end\n"
                                           "continue\n"
                                           "shell grep VmRSS " +
                                           status +
                                           "\n"
                                           "print $hits\n");
  const Finished gdb = runGdb(*server.port(), {"source " + script, "kill"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("= 5300"), std::string::npos) << gdb.out;
  const std::vector<long> kb = residentFigures(gdb.out);
  ASSERT_EQ(kb.size(), 2U) << gdb.out;
  // Some 16 KB a hit before it was kept flat: 80 MB over these hits.
  EXPECT_LT(kb[1] - kb[0], 16 * 1024) << kb[0] << " kB, then " << kb[1] << " kB";
  server.finish();
}

// Insertions and removals while the core is halted, as a script or an IDE
// makes them: the same memory after 40 000 pairs as after 2000, and every
// one answered.
TEST_F(GdbSession, InsertingAndRemovingWhileHaltedLeavesTheMemoryFlat) {
  const FreedMemoryReused reuse;
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  RawClient client(*server.port());
  ASSERT_TRUE(client.connected());
  client.packet("QStartNoAckMode");
  ASSERT_EQ(client.await("OK"), "OK");
  const auto pairs = [&client](int n) {
    for (int i = 0; i < n; ++i) {
      char at[16];
      std::snprintf(at, sizeof at, "%x,2", 0x100 + 2 * (i % 4));
      client.packet(std::string("Z1,") + at);
      if (client.next() != "OK") {
        return false;
      }
      client.packet(std::string("z1,") + at);
      if (client.next() != "OK") {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(pairs(2000));
  const long before = residentKb(server.pid());
  ASSERT_TRUE(pairs(40000));
  const long after = residentKb(server.pid());
  ASSERT_GT(before, 0);
  // Some 420 B a pair before: 16 MB over these.
  EXPECT_LT(after - before, 4 * 1024) << before << " kB, then " << after << " kB";
  client.close();
  server.finish();
}

// A client that sends far faster than it reads the answers: the server
// stops reading, as a socket does, instead of queueing what comes.
TEST_F(GdbSession, InputFasterThanTheAnswersIsHeldBack) {
  const FreedMemoryReused reuse;
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  RawClient client(*server.port());
  ASSERT_TRUE(client.connected());
  const long before = residentKb(server.pid());
  timeval limit{2, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // 16 MiB of memory reads, none of whose answers is read.
  const std::string read = "$m1fff8000,4#f8";
  std::string burst;
  while (burst.size() < 64 * 1024) {
    burst += read;
  }
  std::size_t sent = 0;
  while (sent < std::size_t{16} << 20) {
    const ssize_t n = ::send(client.fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      break;  // held back: the send timed out
    }
    sent += static_cast<std::size_t>(n);
  }
  const long during = residentKb(server.pid());
  EXPECT_LT(sent, std::size_t{16} << 20) << "all of it was taken";
  // 696 MB for the 16 MiB before.
  EXPECT_LT(during - before, 32 * 1024) << before << " kB, then " << during << " kB";
  client.close();
  const Finished sim = server.finish();
  EXPECT_FALSE(sim.timedOut);
}

TEST_F(GdbSession, MonitorOutputStaysWithinThePacketSize) {
  Server server({"--quiet", scenario("long_run.yaml"), "--duration", "8000h"});
  ASSERT_TRUE(server.port());
  RawClient client(*server.port());
  ASSERT_TRUE(client.connected());
  client.packet("QStartNoAckMode");
  ASSERT_EQ(client.await("OK"), "OK");
  client.packet("qSupported");
  std::smatch m;
  const std::string supported = client.await("PacketSize");
  ASSERT_TRUE(std::regex_search(supported, m, std::regex("PacketSize=([0-9a-f]+)"))) << supported;
  const std::size_t packetSize = std::stoul(m[1].str(), nullptr, 16);
  std::size_t outputs = 0;
  std::string text;
  // Run a little at a time until the timeline is longer than three packets.
  for (int attempt = 0; attempt < 40 && outputs < 3; ++attempt) {
    client.packet("c");
    std::this_thread::sleep_for(200ms);
    client.send("\x03");
    ASSERT_EQ(client.await("T").substr(0, 3), "T02");
    client.packet("qRcmd," + std::string("6576656e7473203130303030303030"));  // "events 10000000"
    outputs = 0;
    text.clear();
    for (std::string p = client.next(); p != "OK"; p = client.next()) {
      ASSERT_FALSE(p.empty()) << "no answer";
      EXPECT_LE(p.size(), packetSize);
      // Output that fits one packet is the answer itself, with no OK after.
      if (outputs == 0 && p[0] != 'O') {
        text = fromHexText(p);
        break;
      }
      ASSERT_EQ(p[0], 'O') << p.substr(0, 40);
      text += fromHexText(p.substr(1));
      ++outputs;
    }
  }
  EXPECT_GE(outputs, 3U);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d+\.\d+ s  write 0x[0-9A-F]{2} := )")))
      << text.substr(0, 200);
  client.close();
  server.finish();
}

// Z twice then z once removes the breakpoint; a removed watchpoint stays
// removed across monitor reset.
TEST_F(GdbSession, BreakpointsAndWatchpointsComeAndGoOnce) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const std::string rxt = "(long)&Rxt";
  const Finished gdb =
      runGdb(*server.port(), {"break main", "continue", "delete", "eval \"maint packet Z1,%lx,2\", " + rxt,
                              "eval \"maint packet Z1,%lx,2\", " + rxt,
                              "eval \"maint packet z1,%lx,2\", " + rxt, "watch Flag", "continue", "delete",
                              "monitor reset", "maintenance flush register-cache", "continue"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  // The watchpoint, not the breakpoint removed under it, stopped the core.
  EXPECT_NE(gdb.out.find("New value = 1"), std::string::npos) << gdb.out;
  EXPECT_EQ(gdb.out.find("SIGTRAP"), std::string::npos) << gdb.out;
  // After the reset nothing stops the run before its end.
  EXPECT_NE(gdb.out.find("exited normally"), std::string::npos) << gdb.out;
  const Finished sim = server.finish();
  EXPECT_EQ(sim.status, 0) << sim.out;
}

// gdb's usual start-up, from a directory that is not the repository's:
// extended-remote to localhost, load, monitor reset halt, break main,
// continue, the source lines shown; a different image's load refused, and
// the server saying why.
TEST_F(GdbSession, TheUsualStartUpWorksFromAnyDirectory) {
  const ScratchDir dir;
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const Finished gdb =
      runGdb(*server.port(),
             {"cd " + dir.path().string(), "load", "monitor reset halt", "break main", "continue",
              "list main", "load " TW_DEBUG_IMAGE_PATH, "info symbol $pc", "kill"},
             TW_IMAGE_PATH, "target extended-remote localhost:");
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_NE(gdb.out.find("Start address 0x"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("power-up again"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("Breakpoint 1, main ()"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("CyGlobalIntEnable();"), std::string::npos) << "no source lines\n" << gdb.out;
  EXPECT_EQ(gdb.out.find("No such file or directory"), std::string::npos) << gdb.out;
  // The other image is refused; the run is where it was.
  EXPECT_NE(gdb.out.find("Error finishing flash operation"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("main in section .text"), std::string::npos) << gdb.out;
  const std::string said = server.seen("load refused", 10s);
  EXPECT_NE(said.find("load refused: the file loaded is not the image this run was started with"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("start the server again with --image"), std::string::npos) << said;
  server.finish();
}

TEST_F(GdbSession, AnExtendedRemoteClientThatLeavesLeavesTheRunHaltedForTheNext) {
  Server server({"--quiet"});
  ASSERT_TRUE(server.port());
  const std::string connect = "target extended-remote localhost:";
  const Finished first =
      runGdb(*server.port(), {"break Rxt", "continue", "monitor time", "disconnect"}, TW_IMAGE_PATH, connect);
  ASSERT_FALSE(first.timedOut) << first.out;
  ASSERT_NE(server.seen("waits halted for the next", 30s).find("waits halted for the next"),
            std::string::npos);
  const Finished second = runGdb(*server.port(),
                                 {"info symbol $pc", "monitor time", "monitor halt", "monitor reset halt",
                                  "maintenance flush register-cache", "info symbol $pc", "kill"},
                                 TW_IMAGE_PATH, connect);
  ASSERT_FALSE(second.timedOut) << second.out;
  const std::vector<double> before = monitorTimes(first.out);
  const std::vector<double> after = monitorTimes(second.out);
  ASSERT_EQ(before.size(), 1U) << first.out;
  ASSERT_EQ(after.size(), 1U) << second.out;
  EXPECT_EQ(before[0], after[0]) << "the run went on between the clients";
  EXPECT_NE(second.out.find("Rxt in section .text"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("the core is halted"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("CyResetHandler in section .text"), std::string::npos) << second.out;
  const Finished sim = server.finish();
  EXPECT_FALSE(sim.timedOut);
}

// The repository's launch.json for the C/C++ extension, driven as the
// extension does through gdb's MI interpreter: its program, its server's
// address (with this test's port), its commands after connecting.
TEST_F(GdbSession, TheLaunchConfigurationStartsUpThroughTheMachineInterface) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/.vscode/launch.json");
  ASSERT_TRUE(in) << "no .vscode/launch.json";
  const nlohmann::json launch = nlohmann::json::parse(in, nullptr, true, true);
  const nlohmann::json* cpp = nullptr;
  const nlohmann::json* cortex = nullptr;
  for (const nlohmann::json& c : launch.at("configurations")) {
    (c.at("type") == "cppdbg" ? cpp : cortex) = &c;
  }
  ASSERT_TRUE(cpp != nullptr && cortex != nullptr);
  const auto workspace = [](std::string s) {
    const std::string var = "${workspaceFolder}";
    for (auto at = s.find(var); at != std::string::npos; at = s.find(var)) {
      s.replace(at, var.size(), TW_SOURCE_DIR);
    }
    return s;
  };
  const std::string program = workspace(cpp->at("program"));
  EXPECT_EQ(program, workspace(cortex->at("executable")));
  EXPECT_EQ(cortex->at("servertype"), "external");
  const std::string address = cpp->at("miDebuggerServerAddress");
  EXPECT_EQ(address, cortex->at("gdbTarget"));
  const std::string host = address.substr(0, address.find(':'));

  Server server({"--quiet"}, program);
  ASSERT_TRUE(server.port());
  const ScratchDir dir;
  std::string mi = "-file-exec-and-symbols " + program + "\n";
  for (const nlohmann::json& c : cpp->at("setupCommands")) {
    mi += "-interpreter-exec console \"" + c.at("text").get<std::string>() + "\"\n";
  }
  mi += "-target-select extended-remote " + host + ":" + std::to_string(*server.port()) + "\n";
  for (const nlohmann::json& c : cpp->at("postRemoteConnectCommands")) {
    mi += "-interpreter-exec console \"" + c.at("text").get<std::string>() + "\"\n";
  }
  mi +=
      "-exec-continue\n"
      "-data-evaluate-expression \"sizeof(Modlink_rxBuffer)\"\n"
      "-break-insert ReadComm\n"
      "-exec-continue\n"
      "-data-evaluate-expression AddrReg\n"
      "-target-detach\n"
      "-gdb-exit\n";
  const std::string commands = dir.write("start.mi", mi);
  Child gdb({"/bin/sh", "-c", "exec \"$0\" --interpreter=mi3 -nx < \"$1\"", findProgram({"gdb-multiarch"}),
             commands},
            true, true);
  const Finished f = gdb.wait(kLimit);
  ASSERT_FALSE(f.timedOut) << f.out;
  EXPECT_NE(f.out.find("^connected"), std::string::npos) << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex(R"(\*stopped,reason="breakpoint-hit".*func="main")")))
      << f.out;
  EXPECT_NE(f.out.find(R"(^done,value="32")"), std::string::npos) << f.out;
  // The first register the configuration reads back: 0xC6, its argument.
  EXPECT_TRUE(std::regex_search(f.out, std::regex(R"(\*stopped,reason="breakpoint-hit".*func="ReadComm")")))
      << f.out;
  EXPECT_NE(f.out.find(R"(^done,value="198 '\\306'")"), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find("^error"), std::string::npos) << f.out;
  const Finished sim = server.finish();
  EXPECT_EQ(sim.status, 0) << sim.out;
}

// The debug image: `next` goes from line to line of ReadComm, and its
// argument can be read all along.
TEST_F(GdbSession, OnTheDebugImageNextMovesLineByLineAndArgumentsStay) {
  Server server({"--quiet"}, TW_DEBUG_IMAGE_PATH);
  ASSERT_TRUE(server.port());
  const Finished gdb =
      runGdb(*server.port(),
             {"break ReadComm", "continue", "next", "next", "next", "next", "info args", "bt 1", "kill"},
             TW_DEBUG_IMAGE_PATH);
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  EXPECT_EQ(gdb.out.find("optimized out"), std::string::npos) << gdb.out;
  EXPECT_NE(gdb.out.find("AddrReg = 198"), std::string::npos) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex(R"(#0 +ReadComm \(AddrReg=198)"))) << gdb.out;
  // Each next printed its line: four lines, each after the one before.
  static const std::regex kLine(R"(\n([0-9]+)\t)");
  std::vector<int> lines;
  for (auto it = std::sregex_iterator(gdb.out.begin(), gdb.out.end(), kLine); it != std::sregex_iterator();
       ++it) {
    lines.push_back(std::stoi((*it)[1].str()));
  }
  ASSERT_GE(lines.size(), 5U) << gdb.out;  // the breakpoint's line, then one per next
  const std::vector<int> last(lines.end() - 5, lines.end());
  for (std::size_t i = 1; i < last.size(); ++i) {
    EXPECT_GT(last[i], last[i - 1]) << gdb.out;
  }
  server.finish();
}

}  // namespace

// ---------------------------------------------------------- going backwards

// What gdb printed between "==name==" and the next "==" line.
std::string block(const std::string& out, const std::string& name) {
  const std::string open = "==" + name + "==\n";
  const std::size_t from = out.find(open);
  if (from == std::string::npos) {
    return {};
  }
  const std::size_t start = from + open.size();
  const std::size_t end = out.find("\n==", start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// Stopped where the LED goes on, reverse-continue finds the store of the
// packet's last byte: gdb shows it from before the store, and one step on
// the core is exactly where the forward run stopped at that watchpoint,
// registers, buffer and simulated time. With nothing to hit, the core goes
// back to the history's start; after detach the run is the one without gdb.
TEST_P(GoingBack, FromTheLedToThePacketAndToTheStart) {
  const ScratchDir dir;
  const Finished plain = plainRun(dir, options());
  ASSERT_EQ(plain.status, 0) << plain.out;
  Server server(debuggedArgs(dir));
  ASSERT_TRUE(server.port());
  std::vector<std::string> commands = {
      "break main", "continue", "delete", "watch 'Rxt::data_Received'[6]", "continue", "echo ==forward==\\n"};
  const auto showState = [&commands] {
    for (const char* c : {"info registers", "x/7xb &'Rxt::data_Received'", "monitor time"}) {
      commands.emplace_back(c);
    }
  };
  showState();
  commands.insert(commands.end(), {"echo ==led==\\n", "break Nodlamp_Write if $r0 == 1", "continue",
                                   "monitor time", "echo ==back==\\n", "reverse-continue"});
  showState();
  commands.insert(commands.end(), {"echo ==again==\\n", "stepi"});
  showState();
  commands.insert(commands.end(), {"echo ==start==\\n", "delete", "reverse-continue", "info symbol $pc",
                                   "monitor time", "echo ==end==\\n", "detach"});
  const Finished gdb = runGdb(*server.port(), commands);
  ASSERT_FALSE(gdb.timedOut) << gdb.out;

  const std::string forward = block(gdb.out, "forward");
  ASSERT_NE(forward.find("pc "), std::string::npos) << gdb.out;
  EXPECT_NE(forward.find("0x23\t0x48\t0x45\t0x4c\t0x4c\t0x4f\t0x23"), std::string::npos) << forward;
  const std::vector<double> forwardTime = monitorTimes(forward);
  const std::vector<double> ledTime = monitorTimes(block(gdb.out, "led"));
  ASSERT_EQ(forwardTime.size(), 1U) << gdb.out;
  ASSERT_EQ(ledTime.size(), 1U) << gdb.out;
  EXPECT_GT(ledTime[0], forwardTime[0]);

  // gdb's own account of going back over the store: the value before it.
  const std::string back = block(gdb.out, "back");
  EXPECT_NE(back.find("Old value = 35 '#'\nNew value = 0 '\\000'"), std::string::npos) << back;
  EXPECT_NE(back.find("0x4f\t0x00\n"), std::string::npos) << back;
  const std::vector<double> backTime = monitorTimes(back);
  ASSERT_EQ(backTime.size(), 1U) << gdb.out;
  EXPECT_LE(backTime[0], forwardTime[0]);

  const std::string again = block(gdb.out, "again");
  const auto from = [](const std::string& s) { return s.substr(std::min(s.find("r0 "), s.size())); };
  EXPECT_EQ(from(again), from(forward)) << gdb.out;

  const std::string start = block(gdb.out, "start");
  EXPECT_NE(start.find("No more reverse-execution history."), std::string::npos) << start;
  EXPECT_NE(start.find("CyResetHandler in section .text"), std::string::npos) << start;
  const std::vector<double> startTime = monitorTimes(start);
  ASSERT_EQ(startTime.size(), 1U) << gdb.out;
  EXPECT_EQ(startTime[0], 0.0);
  EXPECT_NE(gdb.out.find("(Remote target) detached"), std::string::npos) << gdb.out;
  expectSameRun(dir, plain, server);
}

// reverse-stepi then stepi brings the core back to the same place with the
// same registers and simulated time: at a function's entry, at a handler's
// first instruction (the step back undoes the exception entry too), inside
// a loop, and seconds into the run, where the history is thinned out.
TEST_P(GoingBack, StepBackAndOnReturnsToTheSameState) {
  struct Point {
    const char* where;
    const char* handler;  // the step back leaves it: the interrupt's entry is undone
  };
  const std::vector<Point> points = {{"Rxt", nullptr},
                                     {"Modlink_RXISR", "Modlink_RXISR"},
                                     {"*&Modlink_ReadRxData", nullptr},
                                     {"ExInterrupt", "ExInterrupt"}};
  const ScratchDir dir;
  const Finished plain = plainRun(dir, options());
  ASSERT_EQ(plain.status, 0) << plain.out;
  std::string wheres;
  for (const Point& p : points) {
    wheres += std::string(wheres.empty() ? "" : ", ") + "\"" + p.where + "\"";
  }
  const std::string script = dir.write("back_and_on.py", R"(import gdb
def state():
    return (gdb.execute("info registers", to_string=True) + gdb.execute("info symbol $pc", to_string=True)
            + gdb.execute("monitor time", to_string=True))
for i, where in enumerate([)" + wheres + R"(]):
    gdb.execute("break " + where)
    gdb.execute("continue")
    gdb.execute("delete")
    at = state()
    gdb.execute("reverse-stepi")
    before = state()
    gdb.execute("stepi")
    again = state()
    gdb.execute("reverse-stepi")
    print("==at %d==\n%s==before %d==\n%s==again %d==\n%s==before again %d==\n%s==end==" %
          (i, at, i, before, i, again, i, state()))
print("==done==")
)");
  Server server(debuggedArgs(dir));
  ASSERT_TRUE(server.port());
  const Finished gdb = runGdb(*server.port(), {"source " + script, "detach"});
  ASSERT_FALSE(gdb.timedOut) << gdb.out;
  ASSERT_NE(gdb.out.find("==done=="), std::string::npos) << gdb.out;
  static const std::regex kPc(R"(\npc +0x([0-9a-f]+))");
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i].where);
    const std::string n = std::to_string(i);
    const std::string at = block(gdb.out, "at " + n);
    const std::string before = block(gdb.out, "before " + n);
    const std::string again = block(gdb.out, "again " + n);
    std::smatch atPc;
    std::smatch beforePc;
    ASSERT_TRUE(std::regex_search(at, atPc, kPc)) << gdb.out;
    ASSERT_TRUE(std::regex_search(before, beforePc, kPc)) << gdb.out;
    EXPECT_NE(atPc[1].str(), beforePc[1].str()) << before;
    // The time a stop shows depends on how the core came there, a step or
    // a breakpoint, as it does going forward: the registers must agree,
    // and the place before, reached the same way, in everything.
    const auto registers = [](const std::string& s) { return s.substr(0, s.find("simulated time")); };
    EXPECT_EQ(registers(again), registers(at));
    EXPECT_EQ(block(gdb.out, "before again " + n), before);
    const std::vector<double> tAt = monitorTimes(at);
    const std::vector<double> tBefore = monitorTimes(before);
    ASSERT_EQ(tAt.size(), 1U) << at;
    ASSERT_EQ(tBefore.size(), 1U) << before;
    EXPECT_LE(tBefore[0], tAt[0]);
    EXPECT_GT(tBefore[0], 0.0);
    if (points[i].handler != nullptr) {
      EXPECT_NE(at.find(std::string(points[i].handler) + " in section"), std::string::npos) << at;
      EXPECT_EQ(before.find(points[i].handler), std::string::npos) << before;
    }
  }
  expectSameRun(dir, plain, server);
}

INSTANTIATE_TEST_SUITE_P(Gdb, GoingBack, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "NoSkip" : "Skip"; });
