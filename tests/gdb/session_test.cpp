// A gdb session against a small fake core: every packet the server takes,
// what it answers, and a client on a real socket that interrupts a running
// core and goes away in the middle of a run.
#include "tw/gdb/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tw/gdb/socket.h"

namespace tw::gdb {
namespace {

// A core of 64 bytes of memory at 0x1000 whose every instruction is two bytes
// long; a run goes on until a breakpoint, Ctrl-C or `exitAfter` instructions.
class FakeTarget final : public Target {
 public:
  static constexpr std::uint32_t kBase = 0x1000;
  // Byte i of memory holds i, so the expected contents follow from the address: 0x1020 reads as
  // 0x20.
  FakeTarget() {
    regs_[kRegPc] = kBase;
    for (std::size_t i = 0; i < mem_.size(); ++i) {
      mem_[i] = static_cast<std::uint8_t>(i);
    }
  }
  // A number past the last register makes at() throw; writeRegister returns false instead.
  std::uint32_t readRegister(unsigned n) override { return regs_.at(n); }
  bool writeRegister(unsigned n, std::uint32_t v) override {
    if (n >= kRegisterCount) {
      return false;
    }
    regs_[n] = v;
    return true;
  }
  bool readMemory(std::uint32_t addr, std::span<std::uint8_t> out) override {
    // The lower bound is tested first, because addr - kBase would wrap round for a smaller
    // address. Four bytes at 0x103E give 62 + 4 = 66, more than 64, and are refused whole.
    if (addr < kBase || addr - kBase + out.size() > mem_.size()) {
      return false;
    }
    std::copy_n(mem_.begin() + (addr - kBase), out.size(), out.begin());
    return true;
  }
  bool writeMemory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override {
    if (addr < kBase || addr - kBase + bytes.size() > mem_.size()) {
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), mem_.begin() + (addr - kBase));
    return true;
  }
  // Breakpoints are kept as pairs of type and address in a set, so inserting one twice leaves a
  // single entry.
  bool insertBreak(BreakType type, std::uint32_t addr, std::uint32_t /*length*/) override {
    breaks_.insert({static_cast<int>(type), addr});
    return true;
  }
  bool removeBreak(BreakType type, std::uint32_t addr, std::uint32_t /*length*/) override {
    // False when no such entry exists, which is how a second removal of the same breakpoint comes
    // to be answered with E03.
    return breaks_.erase({static_cast<int>(type), addr}) == 1;
  }
  // Runs one instruction per turn, after testing in turn for the end of the run, a breakpoint, an
  // interrupt and a finished step. The order decides which reason is given when several hold at
  // once.
  Stop resume(bool step, const std::atomic<bool>& interrupt) override {
    ++resumes;
    for (unsigned n = 0;; ++n) {
      // Tested before anything runs, so resuming a finished core reports the exit again without
      // executing more.
      if (executed == exitAfter) {
        Stop s;
        s.reason = Stop::Reason::Exited;
        s.note = "run over";
        return s;
      }
      // n > 0 lets a run leave the breakpoint it is standing on; otherwise a continue from 0x1008
      // would stop there for ever. Just type 0 entries, those of Z0, are looked up, so the other
      // types are stored but stop nothing.
      if (n > 0 && breaks_.count({0, regs_[kRegPc]}) != 0) {
        Stop s;
        s.reason = Stop::Reason::Breakpoint;
        return s;
      }
      if (interrupt.load()) {
        Stop s;
        s.signal = kSigInt;
        return s;
      }
      // One instruction has run by now. A step that lands on a breakpoint has already returned
      // above, without the step mark.
      if (step && n == 1) {
        Stop s;
        s.reason = Stop::Reason::Breakpoint;
        s.step = true;
        return s;
      }
      regs_[kRegPc] += 2;
      ++executed;
      if (slow) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  }
  // "long" gives more text than fits in one packet, to make the session split it. An unknown
  // command throws, and the session has to turn that into an answer for the client.
  std::string monitor(std::string_view command) override {
    if (command == "time") {
      return "1.5 s\n";
    }
    if (command == "long") {
      return std::string(3 * kMaxPacket, 'x') + "end\n";
    }
    throw std::invalid_argument("unknown monitor command: " + std::string(command));
  }
  std::string memoryMap() const override {
    return R"(<memory-map><memory type="ram" start="0x1000" length="0x40"/></memory-map>)";
  }

  std::array<std::uint32_t, kRegisterCount> regs_{};
  std::array<std::uint8_t, 64> mem_{};
  std::set<std::pair<int, std::uint32_t>> breaks_;
  // Atomic because the socket tests poll it from the test's thread while the session's thread runs
  // the core.
  std::atomic<std::uint64_t> executed{0};
  // The largest 64-bit value: in effect the run has no end until a test sets one.
  std::uint64_t exitAfter = ~0ULL;
  // Sleeps 50 microseconds after each instruction. A plain bool, so set it before sending the
  // packet that starts the run.
  bool slow = false;
  // Counts calls to resume, which lets a test see whether a packet reached the core at all.
  int resumes = 0;
};

// A channel without a peer: next() has nothing to deliver, and whatever the session writes outside
// the reply returned by handle() gathers in `written`.
class NoChannel final : public Channel {
 public:
  void write(std::string_view bytes) override { written += bytes; }
  std::optional<Incoming> next() override { return std::nullopt; }
  const std::atomic<bool>& interrupt() const override { return flag; }
  void clearInterrupt() override { flag = false; }
  std::string written;
  std::atomic<bool> flag{false};
};

// The session is built from the target and the channel, so it is declared after them; members are
// constructed in this order and destroyed in reverse.
struct Fixture {
  FakeTarget target;
  NoChannel channel;
  Session session{target, channel};
  std::string ask(std::string_view p) { return session.handle(p).value_or("<none>"); }
};

TEST(GdbSession, AnswersEachPacket) {
  Fixture f;
  f.target.regs_[3] = 0x12345678;
  // The cases share one session and run in order, so some rest on earlier ones: p3 reads what P3
  // wrote, and the second z0 fails because the first took the breakpoint out. Registers travel low
  // byte first, 0x12345678 as 78563412. In X data, '}' means that the next byte is XORed with
  // 0x20: 0x03 becomes 0x23 and ']' (0x5d) becomes 0x7d.
  const struct {
    const char* packet;
    std::string reply;
  } cases[] = {
      {"?",
       "T05"
       "0f:00100000;thread:1;"},
      {"p3", "78563412"},
      {"pf", "00100000"},
      {"P3=efbeadde", "OK"},
      {"p3", "efbeadde"},
      {"m1000,4", "00010203"},
      {"M1004,2:aabb", "OK"},
      {"m1004,3", "aabb06"},
      {"X1008,3:}\x03"
       "}]*",
       "OK"},  // '#', '}' escaped, then a plain byte
      {"m1008,3", "237d2a"},
      {"X1008,0:", "OK"},
      {"Z0,1010,2", "OK"},
      {"z0,1010,2", "OK"},
      {"z0,1010,2", "E03"},
      {"Z2,1020,4", "OK"},
      {"Z1,1030,2;X1,0", "OK"},
      {"Hg0", "OK"},
      {"qC", "QC1"},
      {"qAttached", "1"},
      {"vCont?", "vCont;c;C;s;S"},
      {"vMustReplyEmpty", ""},
      {"qTStatus", ""},
      {"qRcmd,74696d65", "312e3520730a"},  // "time" -> "1.5 s\n"
      // Malformed and out-of-range requests get an error, never a crash.
      {"m1000", "E01"},
      {"mzz,4", "E01"},
      {"m2000,4", "E02"},
      {"m1000,ffffffff", "E02"},  // shortened to a packet's worth, still past the memory
      {"M1000,4:00", "E01"},
      {"M1000,1:0g", "E01"},
      {"X1000,2:a}", "E01"},
      {"p99", "E01"},
      {"P3=12", "E01"},
      {"Z9,1000,2", ""},
      {"Z0,zz,2", "E01"},
      {"G00", "E01"},
      {"vCont;x", "E01"},
      {"qRcmd,7g", "E01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.ask(c.packet), c.reply) << c.packet;
  }
  // The command is "nope" in hex. The exception's message has to come back hex-encoded as well, so
  // its encoded form is searched for.
  EXPECT_NE(f.ask("qRcmd,6e6f7065").find(toHex(std::string_view("unknown monitor command"))),
            std::string::npos);
}

// Every packet the session wrote to `bytes`, in order.
std::vector<std::string> packets(const std::string& bytes) {
  std::vector<std::string> out;
  PacketReader reader;
  std::vector<Incoming> items;
  reader.feed(bytes, items);
  for (const Incoming& i : items) {
    // Acknowledgements and other items that are not packets are dropped.
    if (i.kind == Incoming::Kind::Packet) {
      out.push_back(i.payload);
    }
  }
  return out;
}

TEST(GdbSession, MonitorOutputLongerThanAPacketComesAsConsoleOutput) {
  Fixture f;
  // The direct reply is a bare OK; the text itself has already gone out through the channel in
  // packets beginning with 'O'.
  EXPECT_EQ(f.ask("qRcmd," + toHex(std::string_view("long"))), "OK");
  std::string text;
  for (const std::string& p : packets(f.channel.written)) {
    SCOPED_TRACE(p.substr(0, 16));
    // Two hex digits carry one byte of text and the 'O' takes a place too, so a packet holds less
    // than half its size in text. The 3 * kMaxPacket + 4 bytes therefore need at least seven
    // packets.
    EXPECT_LE(p.size(), kMaxPacket);
    ASSERT_EQ(p[0], 'O');
    const auto bytes = fromHex(p.substr(1));
    ASSERT_TRUE(bytes);
    text.append(bytes->begin(), bytes->end());
  }
  EXPECT_EQ(text, std::string(3 * kMaxPacket, 'x') + "end\n");
}

// A load is compared with memory, not written to it. Writes are answered OK even when their bytes
// differ; the verdict comes with vFlashDone, along with a notice for the user.
TEST(GdbSession, LoadOfTheSameBytesIsTakenAndOfOthersRefusedWithWhy) {
  Fixture f;
  std::vector<std::string> notices;
  f.session.onNotice([&notices](const std::string& n) { notices.push_back(n); });
  // The fake's memory holds 0, 1, 2, ... from 0x1000.
  EXPECT_EQ(f.ask("vFlashErase:1000,40"), "OK");
  // The zero byte is appended as a char, since inside a literal it would end the string when
  // converted to std::string.
  EXPECT_EQ(f.ask(std::string("vFlashWrite:1000:") + '\0' + "\x01\x02\x03"), "OK");
  EXPECT_EQ(f.ask("vFlashWrite:1004:" + escapeBinary("\x04\x05")), "OK");
  EXPECT_EQ(f.ask("vFlashDone"), "OK");
  EXPECT_TRUE(notices.empty());

  EXPECT_EQ(f.ask("vFlashErase:1000,40"), "OK");
  // Two differences are sent: 0x07 at 0x1002, where memory holds 0x02, and 0x09 at 0x1020, where
  // it holds 0x20. Just the one notice about 0x1002 is expected.
  EXPECT_EQ(f.ask("vFlashWrite:1000:" + escapeBinary(std::string("\0\x01\x07", 3))), "OK");
  EXPECT_EQ(f.ask("vFlashWrite:1020:" + escapeBinary("\x09")), "OK");
  EXPECT_EQ(f.ask("vFlashDone"), "E02");
  ASSERT_EQ(notices.size(), 1U);
  // Where, what, and what to do about it: the first difference only.
  EXPECT_NE(notices[0].find("at 0x00001002: 0x07 where the image has 0x02"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("--image"), std::string::npos) << notices[0];
  // Refused once; the next load is judged on its own.
  EXPECT_EQ(f.ask("vFlashWrite:1000:" + escapeBinary(std::string("\0", 1))), "OK");
  EXPECT_EQ(f.ask("vFlashDone"), "OK");
  // Outside the memory there is nothing to match.
  EXPECT_EQ(f.ask("vFlashWrite:3000:" + escapeBinary("\x01")), "OK");
  EXPECT_EQ(f.ask("vFlashDone"), "E02");
  // An address that can't be parsed is refused at once, without waiting for vFlashDone.
  EXPECT_EQ(f.ask("vFlashWrite:zz:\x01"), "E01");
}

TEST(GdbSession, TheExtendedProtocolIsNoted) {
  Fixture f;
  EXPECT_FALSE(f.session.extended());
  EXPECT_EQ(f.ask("!"), "OK");
  EXPECT_TRUE(f.session.extended());
}

TEST(GdbSession, RegistersReadAndWriteWhole) {
  Fixture f;
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    // Gives each register its own value made of four equal bytes, so the byte order doesn't matter
    // yet. Register 15, the pc, gets 0x0F0F0F0F.
    f.target.regs_[n] = 0x01010101U * n;
  }
  const std::string all = f.ask("g");
  ASSERT_EQ(all.size(), 8U * kRegisterCount);
  EXPECT_EQ(all.substr(8 * kRegPc, 8), hexLe32(0x0F0F0F0FU));
  std::string changed = all;
  // Register n takes the eight hex digits from 8 * n on. The new digits are unequal bytes, so this
  // also checks the order: aabbccdd is stored as 0xDDCCBBAA.
  changed.replace(8 * 5, 8, "aabbccdd");
  EXPECT_EQ(f.ask("G" + changed), "OK");
  EXPECT_EQ(f.target.regs_[5], 0xDDCCBBAAU);
  EXPECT_EQ(f.ask("g"), changed);
}

TEST(GdbSession, ServesTheTargetDescriptionAndMemoryMapInSlices) {
  Fixture f;
  // The packet size in the answer is in hex: 4000 stands for 16384 bytes.
  const std::string supported = f.ask("qSupported:multiprocess+;swbreak+;xmlRegisters=arm");
  EXPECT_NE(supported.find("PacketSize=4000"), std::string::npos) << supported;
  EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
  EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos) << supported;
  for (const auto& [annex, whole] :
       {std::pair<std::string, std::string>{"features:read:target.xml:", std::string(targetXml())},
        std::pair<std::string, std::string>{"memory-map:read::", f.target.memoryMap()}}) {
    SCOPED_TRACE(annex);
    std::string got;
    // Asks for at most 100 bytes at a time (64 in hex) and moves on by the length received, the
    // leading letter not counted. 'm' means that more follows and 'l' marks the last slice.
    for (std::size_t off = 0;;) {
      char range[32];
      std::snprintf(range, sizeof range, "%zx,%x", off, 100);
      const std::string reply = f.ask("qXfer:" + annex + range);
      ASSERT_FALSE(reply.empty());
      ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
      got += reply.substr(1);
      off += reply.size() - 1;
      if (reply[0] == 'l') {
        break;
      }
    }
    EXPECT_EQ(got, whole);
  }
  EXPECT_NE(std::string(targetXml()).find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  EXPECT_EQ(f.ask("qXfer:features:read:other.xml:0,10"), "E00");
}

TEST(GdbSession, StepsContinuesAndStopsWithTheRightReason) {
  Fixture f;
  // One instruction of two bytes moves the pc from 0x1000 to 0x1002, sent low byte first as
  // 02100000.
  EXPECT_EQ(f.ask("s"),
            "T05"
            "0f:02100000;thread:1;");
  EXPECT_EQ(f.ask("Z0,1008,2"), "OK");
  EXPECT_EQ(f.ask("c"),
            "T05swbreak:;"
            "0f:08100000;thread:1;");
  // Starts on the breakpoint at 0x1008 and steps off it to 0x100A. The reply has no swbreak,
  // because a step ended the run and not a breakpoint.
  EXPECT_EQ(f.ask("vCont;s:1;c"),
            "T05"
            "0f:0a100000;thread:1;");
  EXPECT_EQ(f.ask("c1000"),
            "T05swbreak:;"
            "0f:08100000;thread:1;");  // from a new address
  // Nine instructions have run by now (1 + 3 + 1 + 4), so the run ends at the twelfth, with the pc
  // at 0x100E.
  f.target.exitAfter = f.target.executed + 3;
  EXPECT_EQ(f.ask("vCont;c"), "W00");
  // The run's note reaches the console before the stop reply.
  EXPECT_NE(f.channel.written.find(framePacket("O" + toHex(std::string_view("run over\n")))),
            std::string::npos);
  // Once the run is over it stays over; `?` says so too.
  EXPECT_EQ(f.ask("c"), "W00");
  EXPECT_EQ(f.ask("?"), "W00");
  // The two steps and three continues up to the exit. The later `c` was answered from the
  // session's own record and did not reach the core.
  EXPECT_EQ(f.target.resumes, 5);
  EXPECT_EQ(f.ask("k"), "<none>");
  EXPECT_TRUE(f.session.ended());
}

// A client on a socket: acknowledgements, a continue that Ctrl-C ends, and a
// client that leaves while the core runs.
class Client {
 public:
  // Takes over the descriptor: the destructor closes it unless close() was called before.
  explicit Client(int fd) : fd_(fd) {}
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      // Makes a second close() do nothing, so the destructor can't close a descriptor that has
      // since been given to something else.
      fd_ = -1;
    }
  }
  void raw(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  void send(std::string_view payload) { raw(framePacket(payload)); }
  // The next packet's payload, skipping acknowledgements.
  std::string receive() {
    // One recv may bring several packets. The first is returned and those after it go back into
    // pending_ for the next call, so none is lost and their order is kept.
    std::vector<Incoming> items;
    while (true) {
      for (Incoming& i : pending_) {
        items.push_back(std::move(i));
      }
      pending_.clear();
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].kind == Incoming::Kind::Packet) {
          pending_.assign(items.begin() + static_cast<std::ptrdiff_t>(k) + 1, items.end());
          return items[k].payload;
        }
      }
      items.clear();
      char buf[512];
      // Gives up after 10 seconds without data. A timeout and a closed connection both come back
      // as "<closed>".
      timeval tv{10, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        return "<closed>";
      }
      reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)), pending_);
    }
  }

 private:
  int fd_;
  PacketReader reader_;
  std::vector<Incoming> pending_;
};

// Joins a client and a session by a socket pair and serves the session on a thread of its own, so
// the test's thread can act while the core runs.
struct SocketFixture {
  SocketFixture() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair");
    }
    channel = std::make_unique<SocketChannel>(fds[0]);
    client = std::make_unique<Client>(fds[1]);
    session = std::make_unique<Session>(target, *channel);
    // Started last, since the thread uses the session, the channel and the target as soon as it
    // runs.
    served = std::async(std::launch::async, [this] { return session->serve(); });
  }
  ~SocketFixture() {
    // The client goes first: a session still serving sees the connection close and returns.
    // Waiting with the client still connected could block for ever.
    client->close();
    // No longer valid once a test has called get(), and waiting on such a future is not allowed.
    if (served.valid()) {
      served.wait();
    }
  }
  FakeTarget target;
  std::unique_ptr<SocketChannel> channel;
  std::unique_ptr<Client> client;
  std::unique_ptr<Session> session;
  std::future<Session::End> served;
};

TEST(GdbSessionSocket, AcknowledgesAndResendsOnRequest) {
  SocketFixture f;
  f.client->send("qC");
  EXPECT_EQ(f.client->receive(), "QC1");
  // The right checksum is 0x71 + 0x43 = 0xB4. This packet gets no answer of its own, so the single
  // QC1 received next is the one resent for '-'.
  f.client->raw("$qC#00");  // a bad checksum: the server asks again with '-'
  f.client->raw("-");       // and resends its last packet when asked
  EXPECT_EQ(f.client->receive(), "QC1");
  f.client->send("QStartNoAckMode");
  EXPECT_EQ(f.client->receive(), "OK");
  f.client->send("D");
  EXPECT_EQ(f.client->receive(), "OK");
  // get() blocks until serve() has returned on its thread, then tells how the session ended.
  EXPECT_EQ(f.served.get(), Session::End::Detached);
}

// Waits (10 s at most) until the fake core has run some instructions more.
bool runsOn(const FakeTarget& t) {
  // The count now is the starting point, so a second call after another continue proves that the
  // core moved again and doesn't rest on the earlier run.
  const std::uint64_t before = t.executed;
  for (int i = 0; i < 10000 && t.executed < before + 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return t.executed >= before + 10;
}

TEST(GdbSessionSocket, CtrlCInterruptsARunningCore) {
  SocketFixture f;
  f.target.slow = true;
  f.client->send("c");
  // Makes sure that the core is really running before Ctrl-C is sent, so the interrupt meets a run
  // in progress.
  ASSERT_TRUE(runsOn(f.target));
  f.client->raw("\x03");
  // Signal 2 is SIGINT. Only the start is compared, because the pc that follows depends on when
  // the interrupt arrived.
  EXPECT_EQ(f.client->receive().substr(0, 3), "T02");
  // The core can run on afterwards, and Ctrl-C works again.
  f.client->send("c");
  ASSERT_TRUE(runsOn(f.target));
  f.client->raw("\x03");
  EXPECT_EQ(f.client->receive().substr(0, 3), "T02");
  f.client->send("k");
  EXPECT_EQ(f.served.get(), Session::End::Killed);
}

TEST(GdbSessionSocket, AClientThatLeavesMidRunEndsTheSession) {
  SocketFixture f;
  f.target.slow = true;
  f.client->send("c");
  ASSERT_TRUE(runsOn(f.target));
  // Leaves with the continue still unanswered, so the closing of the socket is what has to stop
  // the core; the fake has no end of its own here.
  f.client->close();
  // A bounded wait before get(), which has no time limit.
  ASSERT_EQ(f.served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.served.get(), Session::End::Disconnected);
}

}  // namespace
}  // namespace tw::gdb
