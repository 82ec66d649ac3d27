/*
 * Collects which register bytes were read and written, and which of their bits were seen as 1 and
 * as 0. A RegisterRecorder notes the accesses of one run without locking; RegisterCoverage merges
 * recorders under its mutex and lays the bytes out by register with the help of a board's register
 * models.
 */
#include "tw/board/register_coverage.h"

#include "tw/board/board.h"

namespace tw::board {

// Counts add up and bit sets are joined, so a bit found in both readOnes and readZeros was read
// both ways.
void RegisterByteSeen::merge(const RegisterByteSeen& o) {
  reads += o.reads;
  writes += o.writes;
  readOnes |= o.readOnes;
  readZeros |= o.readZeros;
  wroteOnes |= o.wroteOnes;
  wroteZeros |= o.wroteZeros;
}

void RegisterRecorder::accessed(std::uint32_t addr, unsigned width, bool write, std::uint32_t value) {
  // The lowest byte belongs to the lowest address: a 16-bit write of 0x1234 notes 0x34 at addr and
  // 0x12 at addr + 1.
  for (unsigned k = 0; k < width / 8; ++k) {
    const std::uint32_t at = addr + k;
    // Repeated access to one byte, as in a polling loop, skips the map lookup.
    if (at != lastAddr_ || last_ == nullptr) {
      last_ = &seen_[at];
      lastAddr_ = at;
    }
    const auto byte = static_cast<std::uint8_t>(value >> (8 * k));
    RegisterByteSeen& s = *last_;
    if (write) {
      ++s.writes;
      s.wroteOnes |= byte;
      s.wroteZeros |= static_cast<std::uint8_t>(~byte);
    } else {
      ++s.reads;
      s.readOnes |= byte;
      s.readZeros |= static_cast<std::uint8_t>(~byte);
    }
  }
}

void RegisterCoverage::add(const RegisterRecorder& run) {
  const std::lock_guard lock(mutex_);
  for (const auto& [addr, s] : run.seen()) {
    seen_[addr].merge(s);
  }
}

std::map<std::uint32_t, RegisterByteSeen> RegisterCoverage::seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<RegisterSeen> RegisterCoverage::registers(Board& board) const {
  const std::lock_guard lock(mutex_);
  std::vector<RegisterSeen> out;
  for (RegisterFile* model : board.registerFiles()) {
    for (const Register& r : model->registers()) {
      RegisterSeen s;
      s.model = model->name();
      s.name = std::string(r.name);
      s.addr = r.addr;
      s.bytes = r.bytes;
      s.access = std::string(accessName(r.access));
      for (unsigned b = 0; b < r.bytes; ++b) {
        const auto it = seen_.find(r.addr + b);
        // A register nobody touched still gets its entry in the result.
        if (it == seen_.end()) {
          continue;
        }
        const RegisterByteSeen& x = it->second;
        // A whole-register access counts once, not once per byte.
        s.reads = std::max(s.reads, x.reads);
        s.writes = std::max(s.writes, x.writes);
        s.readOnes |= std::uint32_t{x.readOnes} << (8 * b);
        s.readZeros |= std::uint32_t{x.readZeros} << (8 * b);
        s.wroteOnes |= std::uint32_t{x.wroteOnes} << (8 * b);
        s.wroteZeros |= std::uint32_t{x.wroteZeros} << (8 * b);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace tw::board
