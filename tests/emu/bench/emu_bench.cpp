// Speed of the emulated image on the board, with and without idle
// fast-forward: simulated time against wall time, and instructions per
// second. Usage: emu_bench [image.elf] [simulated seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tw/board/board.h"
#include "tw/board/emu_core.h"

using namespace tw::board;

namespace {

// Packets fall at 3, 5, 7 and so on, strictly before the end: 10 seconds gives four, at 3, 5, 7
// and 9, and 3 seconds or less gives none.
BoardConfig scenario(double seconds) {
  BoardConfig config;
  // A greeting every two seconds after the start-up configuration.
  for (double t = 3.0; t < seconds; t += 2.0) {
    config.module.packets.push_back(PacketArrival{ms(t * 1000.0), {0x01, 'H', 'E', 'L', 'L', 'O', 0x00}});
  }
  return config;
}

// Builds a new board and core on each call, so nothing simulated carries over from one run to the
// next.
void measure(const std::string& image, double seconds, bool skip) {
  Board board(scenario(seconds));
  EmuCore core(image, EmuOptions{skip});
  // The clock starts once the board and core are built, so wall time covers the run alone.
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult res = board.run(core, ms(seconds * 1000.0));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double simulated = toSeconds(res.endTime);
  // The M/s figure divides the instructions emulated one by one, not those executed: fast-forward
  // counts skipped passes as executed, so the two totals can lie far apart.
  std::printf(
      "%-8s simulated %7.3f s  wall %8.3f s  %10.1f x real time  %14llu instructions emulated "
      "(%6.2f M/s)  %14llu executed  %llu halts\n",
      skip ? "skip" : "no-skip", simulated, wall, simulated / wall,
      static_cast<unsigned long long>(core.emulatedInstructions()),
      static_cast<double>(core.emulatedInstructions()) / wall / 1e6,
      static_cast<unsigned long long>(core.instructions()),
      static_cast<unsigned long long>(res.halts.size()));
  for (const auto& f : core.handlerFigures()) {
    std::printf("         exception %2u %-20s runs %8llu  instructions min %5llu median %5llu max %5llu\n",
                f.exception, f.name.c_str(), static_cast<unsigned long long>(f.runs),
                static_cast<unsigned long long>(f.minInstructions),
                static_cast<unsigned long long>(f.medianInstructions),
                static_cast<unsigned long long>(f.maxInstructions));
  }
  // The depth is optional, and without one the line is left out.
  if (const auto depth = core.stackDepth()) {
    std::printf("         deepest stack %u bytes\n", *depth);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : TW_IMAGE_PATH;
  // Text that is not a number makes atof return 0, which queues no packets.
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  try {
    // Both runs get the same image and length, so their lines compare directly; an exception in
    // the first also drops the second.
    measure(image, seconds, true);
    measure(image, seconds, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emu_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
