// What the image's code takes from one step of the firmware to the next, for
// the host build to charge, so that both cores sample lines and registers at
// the same times.
//
// A step is what both cores see the firmware do, in the same order, since
// they run the same source: a device access, the start of a delay loop, an
// exception's entry and return, power-up. Between two steps of one nesting
// level the image runs code whose time depends on the path it takes, and
// the path shows in the steps before (which register was read and what it
// gave, which delay came before). So the table holds, for contexts of up to
// kCycleOrder steps ending in the step about to be made, the cycles the
// image took from the step before to this one; handlers' time and the delay
// loop's passes are not part of it. A step made again at once (a poll's
// passes) is one step of the context, marked as repeated: a poll of any
// length leaves in view what came before it, which tells its loop. A context is looked up with values
// (a write's value and, before the current step, the values read), then
// without, then one step shorter, and so on: the first one found answers.
//
// The table is measured on the emulated CPU, every instruction run
// (CycleRecorder), and written beside the firmware library when the host
// build is given the image (`libtarnwick_fw.cycles`).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tw/board/emu_trace.h"
#include "tw/board/time.h"

namespace tw::board {

// Steps in the longest context, the one about to be made included.
inline constexpr unsigned kCycleOrder = 6;
// One pass of the delay loop (CyDelayCycles: four cycles a pass): what the
// host build charges for a delay, and so what is not part of a step's cost.
inline constexpr Cycles kDelayPassCycles = 4;

enum class StepKind : std::uint8_t { Start = 1, Read, Write, Delay, Entry, Return };

struct Step {
  StepKind kind = StepKind::Start;
  std::uint8_t width = 0;   // of an access: 8, 16, 32
  std::uint32_t arg = 0;    // the address, the delay's passes, the exception's number
  std::uint32_t value = 0;  // of an access
  bool repeated = false;    // in a history: made more than once in a row

  static Step start() { return {}; }
  static Step read(std::uint32_t addr, unsigned width, std::uint32_t value = 0) {
    return {StepKind::Read, static_cast<std::uint8_t>(width), addr, value, false};
  }
  static Step write(std::uint32_t addr, unsigned width, std::uint32_t value) {
    return {StepKind::Write, static_cast<std::uint8_t>(width), addr, value, false};
  }
  static Step delay(std::uint32_t passes) { return {StepKind::Delay, 0, passes, 0, false}; }
  static Step entry(unsigned exception) { return {StepKind::Entry, 0, exception, 0, false}; }
  static Step ret() { return {StepKind::Return, 0, 0, 0, false}; }

  bool access() const { return kind == StepKind::Read || kind == StepKind::Write; }
  // Codes of the step in a context: without its value; as it is known
  // before it is made (a write's value, not a read's); with its value.
  std::uint64_t plain() const {
    return (std::uint64_t{static_cast<std::uint8_t>(kind)} << 56) | (std::uint64_t{width} << 48) |
           (repeated ? std::uint64_t{1} << 40 : 0) | arg;
  }
  std::uint64_t known() const { return kind == StepKind::Write ? withValue() : plain(); }
  std::uint64_t seen() const { return access() ? withValue() : plain(); }

  // "r8@40011084=1", "w8@40011082=ff", "d120", "e16", "x", "s"; an access
  // without "=..." when `value` is false; "+" after a repeated one.
  std::string text(bool value) const;
  static std::optional<Step> parse(std::string_view text);

  friend bool operator==(const Step&, const Step&) = default;
  // The same step, whether repeated or not.
  bool sameAs(const Step& o) const {
    return kind == o.kind && width == o.width && arg == o.arg && value == o.value;
  }

 private:
  std::uint64_t withValue() const { return plain() ^ ((std::uint64_t{value} + 1) * 0x9E3779B97F4A7C15ULL); }
};

// Which codes a context is made of: with values, or plain.
enum class CycleFamily : std::uint8_t { Values = 0, Plain = 1 };

// The key of the context `codes` (oldest first, the step to be made last) at
// nesting level `level`.
std::uint64_t cycleKey(CycleFamily family, unsigned level, const std::uint64_t* codes, unsigned count);

// The steps one nesting level has made, as far back as contexts reach.
class StepHistory {
 public:
  // A level begins: at power-up with the start, in a handler with its entry.
  void reset(const Step& first) {
    count_ = 0;
    rolling_ = 0;
    push(first);
  }
  // A step made again at once marks the last one repeated.
  void push(const Step& done);
  unsigned size() const { return count_; }
  // The `i`-th step back (0: the last one made).
  const Step& back(unsigned i) const { return ring_[(head_ + kSize - 1 - i) % kSize]; }
  // The key of the longest context with values that ends in `next`.
  std::uint64_t longestKey(unsigned level, const Step& next) const;

 private:
  static constexpr unsigned kSize = kCycleOrder - 1;
  std::array<Step, kSize> ring_{};
  unsigned head_ = 0;   // where the next step goes
  unsigned count_ = 0;  // at most kSize
  // The codes with values of the steps held, as a polynomial in kBase, so
  // that the longest key takes one more term.
  std::uint64_t rolling_ = 0;
};

class CycleTable {
 public:
  // One context and its cost: `steps` oldest first, the one to be made
  // last; in the Values family the earlier steps with their values and the
  // last with a write's value only, in the Plain family none with values.
  struct Context {
    CycleFamily family = CycleFamily::Values;
    unsigned level = 0;
    std::vector<Step> steps;
    Cycles cycles = 0;
  };
  explicit CycleTable(const std::vector<Context>& contexts, std::string source = {});

  // Reads a table written by CycleRecorder::write; throws std::runtime_error
  // naming `name` and the line at fault.
  static CycleTable read(std::istream& in, const std::string& name);
  // The table beside the firmware library at `libraryPath` (pathBeside),
  // read once per process; null when there is none.
  static std::shared_ptr<const CycleTable> besideLibrary(const std::string& libraryPath);
  // The library's name with the extension ".cycles".
  static std::string pathBeside(const std::string& libraryPath);

  // What the image took to reach `next` from the step before it at `level`,
  // after the steps of `history`; empty when no context of it is known.
  std::optional<Cycles> find(unsigned level, const StepHistory& history, const Step& next) const {
    if (const auto c = longest(level, history, next)) {
      return c;
    }
    return shorter(level, history, next);
  }
  // Only the longest context with values; and every other in turn.
  std::optional<Cycles> longest(unsigned level, const StepHistory& history, const Step& next) const {
    return at(history.longestKey(level, next));
  }
  std::optional<Cycles> shorter(unsigned level, const StepHistory& history, const Step& next) const;
  // The same, telling which context answered: rank 0 is the longest with
  // values, 1 the longest plain, 2 one step shorter with values, and so on.
  struct Answer {
    Cycles cycles = 0;
    unsigned rank = 0;
  };
  std::optional<Answer> answer(unsigned level, const StepHistory& history, const Step& next) const;

  std::size_t size() const { return entries_; }
  const std::string& source() const { return source_; }

 private:
  std::optional<Cycles> at(std::uint64_t key) const {
    const auto tag = static_cast<std::uint32_t>(key) | 1U;
    for (std::size_t i = key >> shift_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.tag == tag) {
        return s.cycles;
      }
      if (s.tag == 0) {
        return std::nullopt;
      }
    }
  }

  // Open addressing on the key's high bits, at most half full; the key's
  // low bits (never 0) tell keys apart within a run of slots.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t cycles = 0;
  };
  std::vector<Slot> slots_;
  unsigned shift_ = 63;
  std::size_t mask_ = 1;
  std::size_t entries_ = 0;
  std::string source_;  // what the table was measured on
};

// Measures a table: attached to the emulated CPU (EmuOptions::trace), it
// takes each step's cost from the image's own times, runs of any number of
// scenarios, and writes the table.
class CycleRecorder final : public EmuTrace {
 public:
  // Each run begins at power-up.
  void beginRun();

  void access(std::uint32_t addr, unsigned width, bool write, std::uint32_t value, Cycles now,
              unsigned depth) override;
  void delay(std::uint32_t passes, Cycles now, unsigned depth) override;
  void entry(unsigned exception, Cycles now, unsigned depth) override;
  void exit(Cycles now, unsigned depth) override;

  std::uint64_t steps() const { return steps_; }
  // Adds what `other` measured, as if its runs had been this one's.
  void merge(const CycleRecorder& other);
  // Every context of the runs so far with the cost seen most often (the
  // lower one of a tie), the line format CycleTable::read takes; `source`
  // goes into the header.
  void write(std::ostream& out, const std::string& source) const;

 private:
  struct Level {
    StepHistory history;
    Cycles last = 0;      // when its last step was made (a delay: when its passes end)
    Cycles excluded = 0;  // handlers' time since then
    Cycles entered = 0;   // when the exception that pre-empts it was taken
  };
  struct Context {
    unsigned level = 0;
    std::vector<Step> steps;  // oldest first
    std::map<Cycles, std::uint64_t> costs;
  };
  Level& level(unsigned depth);
  void record(unsigned depth, const Step& step, Cycles cost);

  std::vector<Level> levels_;
  std::unordered_map<std::uint64_t, Context> contexts_;
  std::uint64_t steps_ = 0;
};

}  // namespace tw::board
