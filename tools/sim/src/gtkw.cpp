#include "tw/sim/gtkw.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tw/sim/vcd.h"

namespace tw::sim {

namespace {

// The window the file asks for, and the width (a little less than) it
// leaves for the waves beside the tree and the signal list.
constexpr int kWidth = 1400;
constexpr int kHeight = 600;
constexpr double kWaveWidth = 850;
// GTKWave's zoom z shows 2^-z time units in one frame of this many pixels.
constexpr double kPixelsPerFrame = 200;

struct Group {
  const char* title;
  const char* signals[3];
};

constexpr Group kGroups[] = {
    {"Handshake lines", {"Cmd_pin", "CmdResp", nullptr}},
    {"LED and external line", {"ACKLed", "ExIsr", nullptr}},
    {"Serial lines", {"Tx_1", "Rx_1", "Pc_Tx"}},
};

// Trace flags of the save format: 0x22 a binary wire in hex, 0x200 a blank
// comment line that heads a group.
constexpr const char* kWireFlags = "@28";
constexpr const char* kCommentFlags = "@200";

}  // namespace

std::string gtkwPathFor(const std::string& vcdPath) {
  std::filesystem::path p(vcdPath);
  p.replace_extension(".gtkw");
  return p.string();
}

void writeGtkwSave(std::ostream& out, const std::string& vcdPath, std::uint64_t end, bool irqs) {
  const double perFrame = std::max(1.0, static_cast<double>(end) / kWaveWidth * kPixelsPerFrame);
  char zoom[64];
  std::snprintf(zoom, sizeof zoom, "*%.6f -1", -std::log2(perFrame));
  out << "[*] GTKWave save file written by tarnwick-sim\n";
  out << "[dumpfile] \"" << vcdPath << "\"\n";
  out << "[timestart] 0\n";
  out << "[size] " << kWidth << ' ' << kHeight << "\n";
  out << "[pos] -1 -1\n";
  out << zoom << " -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n";
  out << "[treeopen] board.\n";
  out << "[sst_width] 200\n[signals_width] 150\n[sst_expanded] 1\n[sst_vpaned_height] 150\n";
  for (const Group& g : kGroups) {
    out << kCommentFlags << "\n-" << g.title << "\n" << kWireFlags << "\n";
    for (const char* s : g.signals) {
      if (s != nullptr) {
        out << "board." << s << "\n";
      }
    }
  }
  if (irqs) {
    out << kCommentFlags << "\n-Interrupts\n" << kWireFlags << "\n";
    for (const unsigned irq : kVcdIrqs) {
      out << "board.interrupts.irq" << irq << "_request\nboard.interrupts.irq" << irq << "_active\n";
    }
  }
  out << "[pattern_trace] 1\n[pattern_trace] 0\n";
}

}  // namespace tw::sim
