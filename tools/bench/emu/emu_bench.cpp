// Speed of the emulated image on the board, with and without idle
// fast-forward, and what its interrupt handlers cost.
//
// Usage: emu_bench [image.elf] [repeats]
//
// The load is a normal day: start-up configuration, then the receive cycle
// polling the module's status, with a greeting every two seconds. Each run
// is repeated and the fastest kept, as wall time on a shared machine only
// ever comes out too slow. Without fast-forward the hour is measured on its
// first minute: the load repeats, so its speed is the hour's.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Hostlink.h"
#include "fw_symbol.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/emu_core.h"
#include "tw/sim/firmware_symbols.h"

using namespace tw::board;

namespace {

const std::vector<std::uint8_t> kGreeting = {0x01, 'H', 'E', 'L', 'L', 'O', 0x00};

BoardConfig normalDay(double seconds) {
  BoardConfig config;
  for (double t = 3.0; t < seconds; t += 2.0) {
    config.module.packets.push_back(PacketArrival{ms(t * 1000.0), kGreeting});
  }
  return config;
}

struct Figures {
  double simulated = 0;  // seconds
  double wall = 0;       // seconds, the fastest repeat
  std::uint64_t emulated = 0;
  std::uint64_t executed = 0;
  std::uint64_t received = 0;  // bytes the module sent the node
  std::uint64_t hostBytes = 0;
  std::size_t halts = 0;
  std::optional<std::uint32_t> stack;
  std::vector<HandlerFigures> handlers;
};

using Load = std::function<void(Board&, EmuCore&)>;

Figures measure(const std::string& image, double seconds, bool skip, int repeats, const Load& load = {}) {
  Figures f;
  for (int i = 0; i < repeats; ++i) {
    Board board(normalDay(seconds));
    EmuCore core(image, tw::sim::tarnwickOptions(skip));
    std::uint64_t received = 0;
    std::uint64_t hostBytes = 0;
    board.events().listen([&](const Event& e) {
      if (const auto* a = e.as<ev::Answer>()) {
        received += a->bytes.size();
      } else if (const auto* p = e.as<ev::Packet>()) {
        received += p->bytes.size();
      } else if (const auto* u = e.as<ev::Unsolicited>()) {
        received += u->bytes.size();
      } else if (e.is<ev::HostByte>()) {
        ++hostBytes;
      }
    });
    if (load) {
      load(board, core);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const RunResult res = board.run(core, ms(seconds * 1000.0));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (i == 0 || wall < f.wall) {
      f.wall = wall;
    }
    f.simulated = toSeconds(res.endTime);
    f.emulated = core.emulatedInstructions();
    f.executed = core.instructions();
    f.received = received;
    f.hostBytes = hostBytes;
    f.halts = res.halts.size();
    f.stack = core.stackDepth();
    f.handlers = core.handlerFigures();
  }
  return f;
}

void printRun(const char* what, const Figures& f) {
  std::printf(
      "%-30s simulated %8.1f s  wall %8.4f s  %9.1f x real time  %7.1f M instructions/s emulated"
      "  (%llu emulated, %llu executed, %zu halts)\n",
      what, f.simulated, f.wall, f.simulated / f.wall, static_cast<double>(f.emulated) / f.wall / 1e6,
      static_cast<unsigned long long>(f.emulated), static_cast<unsigned long long>(f.executed), f.halts);
}

const HandlerFigures* handler(const Figures& f, const std::string& name) {
  const auto it = std::find_if(f.handlers.begin(), f.handlers.end(),
                               [&](const HandlerFigures& h) { return h.name == name; });
  return it != f.handlers.end() ? &*it : nullptr;
}

void printHandler(const HandlerFigures& h) {
  std::printf("  %-16s exception %2u: %llu runs, instructions per run min %llu median %llu max %llu\n",
              h.name.c_str(), h.exception, static_cast<unsigned long long>(h.runs),
              static_cast<unsigned long long>(h.minInstructions),
              static_cast<unsigned long long>(h.medianInstructions),
              static_cast<unsigned long long>(h.maxInstructions));
}

// The image has no foreground code that sends to the host, so this plays
// its part: every 100 ms it queues a few bytes in the port's transmit queue,
// as the queue's producer would, and requests the transmit interrupt.
Load hostTraffic(double seconds) {
  return [seconds](Board& board, EmuCore& core) {
    const ElfSymbol* buffer = core.image().symbol(TW_FW_NAME(Hostlink_txBuffer));
    const ElfSymbol* write = core.image().symbol(TW_FW_NAME(Hostlink_txBufferWrite));
    const ElfSymbol* read = core.image().symbol(TW_FW_NAME(Hostlink_txBufferRead));
    if (buffer == nullptr || write == nullptr || read == nullptr || buffer->size == 0) {
      throw std::runtime_error("the image has no host transmit queue");
    }
    const std::uint32_t slots = buffer->size;
    for (double t = 3.05; t < seconds; t += 0.1) {
      board.sched().at(ms(t * 1000.0), [&board, &core, buffer, write, read, slots] {
        const auto byteAt = [&core](std::uint32_t addr) {
          return static_cast<std::uint8_t>(core.readWord(addr & ~3U).value_or(0) >> (8 * (addr & 3U)));
        };
        std::uint8_t w = byteAt(write->value);
        if (w != byteAt(read->value)) {
          return;  // the last message is still going out
        }
        for (const std::uint8_t b :
             {std::uint8_t{'T'}, std::uint8_t{'W'}, std::uint8_t{'\r'}, std::uint8_t{'\n'}}) {
          if (w >= slots) {
            w = 0;
          }
          core.writeMemory(buffer->value + w, std::array<std::uint8_t, 1>{b});
          ++w;
        }
        core.writeMemory(write->value, std::array<std::uint8_t, 1>{w});
        board.nvic().pulse(chip::kHostTxIrq);
      });
    }
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : TW_IMAGE_PATH;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  try {
    std::printf("image %s, fastest of %d runs each\n\n", image.c_str(), repeats);
    const Figures skip10 = measure(image, 10, true, repeats);
    printRun("fast-forward, 10 s", skip10);
    const Figures skipHour = measure(image, 3600, true, repeats);
    printRun("fast-forward, one hour", skipHour);
    const Figures plain10 = measure(image, 10, false, repeats);
    printRun("every instruction, 10 s", plain10);
    const Figures plainMinute = measure(image, 60, false, repeats);
    printRun("every instruction, 60 s", plainMinute);
    std::printf("%-30s %9.1f x real time (from the first minute), %.0f s wall\n\n",
                "every instruction, one hour", plainMinute.simulated / plainMinute.wall,
                plainMinute.wall * 3600.0 / plainMinute.simulated);

    // Handler costs, from the hour with fast-forward (the same instructions
    // run either way).
    if (const HandlerFigures* rx = handler(skipHour, "Modlink_RXISR")) {
      printHandler(*rx);
      const double bytesPerRun = static_cast<double>(skipHour.received) / static_cast<double>(rx->runs);
      std::printf("  %-16s %llu bytes received, %.2f bytes per run, %.1f instructions per byte\n", "",
                  static_cast<unsigned long long>(skipHour.received), bytesPerRun,
                  static_cast<double>(rx->totalInstructions) / static_cast<double>(skipHour.received));
    } else {
      std::printf("  Modlink_RXISR never ran\n");
    }
    const Figures host = measure(image, 60, true, 1, hostTraffic(60));
    if (const HandlerFigures* tx = handler(host, "Hostlink_TXISR")) {
      printHandler(*tx);
      std::printf("  %-16s driven by the bench: %llu bytes reached the host PC in 60 s\n", "",
                  static_cast<unsigned long long>(host.hostBytes));
    } else {
      std::printf("  Hostlink_TXISR never ran\n");
    }
    if (skipHour.stack) {
      std::printf("  deepest stack %u bytes (one hour; %u with host traffic)\n", *skipHour.stack,
                  host.stack.value_or(0));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emu_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
