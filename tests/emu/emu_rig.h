// A board with a probe device on its bus and an emulated CPU running one of
// the small test programs (or the real image).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/emu_core.h"
#include "tw/board/host_core.h"
#include "tw/sim/firmware_symbols.h"

namespace emu_test {

using namespace tw::board;

inline constexpr std::uint32_t kProbeBase = 0x40000000U;

// Records every write with its time and the global mask at that moment;
// reads give what the test set for the register.
class Probe final : public Device {
 public:
  struct Write {
    Cycles t;
    std::uint32_t offset;
    std::uint32_t value;
    bool primask;
  };

  explicit Probe(Board& board) : board_(board) {}
  std::uint32_t read(std::uint32_t addr, unsigned /*width*/) override { return regs_.at(index(addr)); }
  std::uint32_t peek(std::uint32_t addr, unsigned width) override { return read(addr, width); }
  void write(std::uint32_t addr, std::uint32_t value, unsigned /*width*/) override {
    writes.push_back(Write{board_.now(), addr - kProbeBase, value, board_.primask()});
  }
  void set(std::uint32_t offset, std::uint32_t value) { regs_.at(offset / 4) = value; }

  // The writes to one register, in order.
  std::vector<Write> at(std::uint32_t offset) const {
    std::vector<Write> out;
    for (const auto& w : writes) {
      if (w.offset == offset) {
        out.push_back(w);
      }
    }
    return out;
  }

  std::vector<Write> writes;

 private:
  static std::size_t index(std::uint32_t addr) { return (addr - kProbeBase) / 4; }
  Board& board_;
  std::vector<std::uint32_t> regs_ = std::vector<std::uint32_t>(64, 0);
};

inline std::string programPath(const std::string& name) {
  return std::string(TW_EMU_PROGRAMS) + "/" + name + ".elf";
}

// The test programs name their loops and halts as the firmware does.
inline EmuOptions withNames(EmuOptions options) {
  options.symbols = tw::sim::tarnwickSymbols();
  return options;
}

struct Rig {
  explicit Rig(const std::string& program, EmuOptions options = {}, BoardConfig config = {})
      : board(config), probe(board), core(programPath(program), withNames(options)) {
    board.bus().map(kProbeBase, 0x100, probe, "test probe");
  }

  RunResult run(Cycles duration = ms(1000)) { return board.run(core, duration); }

  std::uint32_t addr(const char* symbol) const {
    const ElfSymbol* s = core.image().symbol(symbol);
    EXPECT_NE(s, nullptr) << symbol;
    return s != nullptr ? s->value & ~1U : 0;
  }
  std::uint32_t word(const char* symbol, std::uint32_t offset = 0) const {
    return core.readWord(addr(symbol) + offset).value_or(0xDEADDEADU);
  }

  Board board;
  Probe probe;
  EmuCore core;
};

}  // namespace emu_test
