// The GTKWave save file: it names the dump, shows every wire of it in its
// group, and its zoom takes in the whole run.
#include "tw/sim/gtkw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tw::sim {
namespace {

TEST(Gtkw, OpensTheDumpWithEveryWireGroupedAndTheWholeRunInView) {
  for (const std::uint64_t end :
       {std::uint64_t{300'000'000}, std::uint64_t{10'000'000'000}, std::uint64_t{3'600'000'000'000}}) {
    SCOPED_TRACE(end);
    std::ostringstream out;
    writeGtkwSave(out, "/some/where/run.vcd", end);
    const std::string s = out.str();
    EXPECT_NE(s.find("[dumpfile] \"/some/where/run.vcd\"\n"), std::string::npos);
    // Each group heading comes before its wires, in this order.
    std::size_t at = 0;
    for (const char* line : {"-Handshake lines\n", "board.Cmd_pin\n", "board.CmdResp\n",
                             "-LED and external line\n", "board.ACKLed\n", "board.ExIsr\n", "-Serial lines\n",
                             "board.Tx_1\n", "board.Rx_1\n", "board.Pc_Tx\n"}) {
      const std::size_t next = s.find(line, at);
      ASSERT_NE(next, std::string::npos) << line;
      at = next;
    }
    // The zoom: 2^-z units in a frame of 200 pixels; the run fits in the
    // 850 pixels the file leaves for waves, and fills most of them.
    const std::size_t star = s.find("\n*");
    ASSERT_NE(star, std::string::npos);
    const double z = std::stod(s.substr(star + 2));
    const double shown = std::pow(2.0, -z) / 200.0 * 850.0;
    EXPECT_GE(shown, static_cast<double>(end) * 0.999);
    EXPECT_LE(shown, static_cast<double>(end) * 1.01);
  }
  EXPECT_EQ(gtkwPathFor("out/run.vcd"), "out/run.gtkw");
  EXPECT_EQ(gtkwPathFor("trace"), "trace.gtkw");
}

}  // namespace
}  // namespace tw::sim
