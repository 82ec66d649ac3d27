// Register coverage: which registers of the device models the firmware read
// and wrote, and which bits it saw or wrote as 1 and as 0. Recorded from the
// bus, reported by the models' register tables.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tw/board/bus.h"

namespace tw::board {

class Board;

// What the accesses to one byte address did.
struct RegisterByteSeen {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint8_t readOnes = 0;  // bits some read gave as 1
  std::uint8_t readZeros = 0;
  std::uint8_t wroteOnes = 0;
  std::uint8_t wroteZeros = 0;
  void merge(const RegisterByteSeen& o);
};

// One run's accesses, by byte address. Attach it to a board's bus for the
// run (Bus::observe) and detach it after.
class RegisterRecorder final : public BusObserver {
 public:
  void accessed(std::uint32_t addr, unsigned width, bool write, std::uint32_t value) override;
  const std::map<std::uint32_t, RegisterByteSeen>& seen() const { return seen_; }

 private:
  std::map<std::uint32_t, RegisterByteSeen> seen_;
  // The address looked up last: polls read one register again and again.
  std::uint32_t lastAddr_ = 0xFFFFFFFFU;
  RegisterByteSeen* last_ = nullptr;
};

// What one register of a model saw over all runs.
struct RegisterSeen {
  std::string model;
  std::string name;
  std::uint32_t addr = 0;
  unsigned bytes = 1;
  std::string access;  // "read-write", "read-only", ...
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint32_t readOnes = 0;
  std::uint32_t readZeros = 0;
  std::uint32_t wroteOnes = 0;
  std::uint32_t wroteZeros = 0;
};

// The runs' accesses merged; runs on several threads may add at once.
class RegisterCoverage {
 public:
  void add(const RegisterRecorder& run);
  // Every register of every model of `board`'s kind, in the order of the
  // models and their tables, with what the runs did to it.
  std::vector<RegisterSeen> registers(Board& board) const;
  // Accesses to addresses no register holds (stray accesses).
  std::map<std::uint32_t, RegisterByteSeen> seen() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, RegisterByteSeen> seen_;
};

}  // namespace tw::board
