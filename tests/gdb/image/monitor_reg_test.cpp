// `monitor reg` in gdb-multiarch against tarnwick-sim --gdb with the real
// image: registers by name with their fields decoded, read without side
// effects, so a run looked at this way goes on exactly as one without.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using tw::testing::Child;
using tw::testing::findProgram;
using tw::testing::Finished;
using tw::testing::ScratchDir;

// Each wait gets the whole limit to itself: the reference run, the gdb client and the simulator's
// exit are timed separately.
constexpr auto kLimit = std::chrono::milliseconds(120s);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Searches anywhere in the text, so a pattern that must match from the start of a line begins with
// its own \n.
bool holds(const std::string& out, const std::string& pattern) {
  return std::regex_search(out, std::regex(pattern));
}

TEST(MonitorReg, ShowsTheReceiveFifoInTheHandlerAndTakesNothingFromIt) {
  const std::string gdb = findProgram({"gdb-multiarch"});
  ASSERT_FALSE(gdb.empty()) << "gdb-multiarch is not installed";
  const ScratchDir dir;
  const std::string plain = dir.file("plain.jsonl");
  const std::string looked = dir.file("looked.jsonl");
  // The baseline: the same image run without gdb. It has to end with status 0 before its event log
  // can be compared with the watched run's.
  const Finished ref =
      tw::testing::run({TW_SIM_PATH, "--image", TW_IMAGE_PATH, "--quiet", "--events", plain}, kLimit);
  ASSERT_EQ(ref.status, 0) << ref.out;

  // Port 0 leaves the choice of a port to the other side, so the real number is taken from the
  // banner below and not assumed.
  Child server({TW_SIM_PATH, "--image", TW_IMAGE_PATH, "--quiet", "--events", looked, "--gdb", "0"}, true,
               true);
  ASSERT_TRUE(server.waitFor("; the run waits", 60s)) << server.output();
  std::smatch m;
  const std::string banner = server.output();
  ASSERT_TRUE(std::regex_search(banner, m, std::regex(R"(listening on 127\.0\.0\.1:([0-9]+);)"))) << banner;
  // At the handler's first entry the module's first answer byte, its
  // acknowledgement, waits in the receive FIFO.
  std::vector<std::string> argv = {
      gdb, "-batch", "-nx", "-ex", "set remotetimeout 30", "-ex", "target remote 127.0.0.1:" + m[1].str()};
  // The order matters: the breakpoint is reached before any register is shown, and it is deleted
  // before detach so that the run can go on to its end without stopping there again.
  for (const char* c :
       {"break Modlink_RXISR", "continue", "monitor reg CYREG_B1_UDB10_F0", "monitor reg cyreg_b0_udb09_st",
        "monitor reg UDB", "monitor reg", "monitor reg nowhere", "delete", "detach"}) {
    argv.insert(argv.end(), {"-ex", c});
  }
  argv.emplace_back(TW_IMAGE_PATH);
  Child client(argv, true, true);
  const Finished g = client.wait(kLimit);
  ASSERT_FALSE(g.timedOut) << g.out;
  EXPECT_NE(g.out.find("Breakpoint 1, Modlink_RXISR ()"), std::string::npos) << g.out;
  EXPECT_TRUE(holds(g.out, R"(CYREG_B1_UDB10_F0 \(0x400110A2, 8 bits, read-only\): radio port receive FIFO)"))
      << g.out;
  EXPECT_TRUE(holds(g.out, R"(\n  = 0x06\n  bits 7:0 +DATA +0x6 )")) << g.out;
  EXPECT_TRUE(holds(g.out, R"(\n  bit 5 +BYTE_WAITING +1 )")) << g.out;
  // 0x20 is bit 5 alone, hence BYTE_WAITING=1 while the two error flags in bits 3 and 4 are 0.
  EXPECT_TRUE(
      holds(g.out,
            R"(\n  CYREG_B0_UDB09_ST +0x40010094  0x20 FRAMING_ERROR=0 NOISE_OR_OVERRUN=0 BYTE_WAITING=1\n)"))
      << g.out;
  // Every device, the interrupt controller with the radio port's receive
  // interrupt enabled among them.
  EXPECT_TRUE(holds(g.out, R"(\nNVIC: [^\n]*\n  CYREG_NVIC_SETENA0 +0xE000E100  0x[0-9A-F]{7}[13579BDF] )"))
      << g.out;
  for (const char* device : {"SysTick: ", "SCB: ", "CLKDIST: ", "PLL: ", "PICU15: "}) {
    EXPECT_NE(g.out.find(std::string("\n") + device), std::string::npos) << device << g.out;
  }
  EXPECT_NE(g.out.find("no device or register is named 'nowhere'"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("(Remote target) detached"), std::string::npos) << g.out;

  const Finished sim = server.wait(kLimit);
  ASSERT_EQ(sim.status, 0) << sim.out;
  const std::string a = readFile(plain);
  // readFile gives an empty string for a file it can't open, so without this check two missing
  // logs would compare equal.
  ASSERT_FALSE(a.empty());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both logs in full on a difference.
  EXPECT_TRUE(a == readFile(looked)) << "the looks changed the run: the event logs differ";
}

}  // namespace
