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
// length leaves in view what came before it, which tells its loop. A
// context is looked up with values (a write's value and, before the current
// step, the values read), then without, then one step shorter, and so on:
// the first one found answers.
//
// The table is measured on the emulated CPU, every instruction run
// (CycleRecorder), and written beside the firmware library when the host
// build is given the image (`libtarnwick_fw.cycles`, with a readable copy
// in `libtarnwick_fw.cycles.txt`).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  bool repeated = false;    // in a history: made more than once in a row
  std::uint32_t arg = 0;    // the address, the delay's passes, the exception's number
  std::uint32_t value = 0;  // of an access

  static Step start() { return {}; }
  static Step read(std::uint32_t addr, unsigned width, std::uint32_t value = 0) {
    return {StepKind::Read, static_cast<std::uint8_t>(width), false, addr, value};
  }
  static Step write(std::uint32_t addr, unsigned width, std::uint32_t value) {
    return {StepKind::Write, static_cast<std::uint8_t>(width), false, addr, value};
  }
  static Step delay(std::uint32_t passes) { return {StepKind::Delay, 0, false, passes, 0}; }
  static Step entry(unsigned exception) { return {StepKind::Entry, 0, false, exception, 0}; }
  static Step ret() { return {StepKind::Return, 0, false, 0, 0}; }

  bool access() const { return kind == StepKind::Read || kind == StepKind::Write; }
  // The same step, whether repeated or not.
  bool sameAs(const Step& o) const {
    return kind == o.kind && width == o.width && arg == o.arg && value == o.value;
  }
  // Codes of the step in a context: without its value; as it is known
  // before it is made (a write's value, not a read's); with its value.
  std::uint64_t plain() const { return plainCode(kind, width, arg) | (repeated ? kRepeatBit : 0); }
  std::uint64_t known() const { return kind == StepKind::Write ? withValue() : plain(); }
  std::uint64_t seen() const { return access() ? withValue() : plain(); }
  // The same from the parts, for the host core's accesses.
  static constexpr std::uint64_t plainCode(StepKind kind, unsigned width, std::uint32_t arg) {
    return (std::uint64_t{static_cast<std::uint8_t>(kind)} << 56) | (std::uint64_t{width} << 48) | arg;
  }
  static constexpr std::uint64_t valueCode(std::uint64_t plain, std::uint32_t value) {
    return plain ^ ((std::uint64_t{value} + 1) * 0x9E3779B97F4A7C15ULL);
  }

  // "r8@40011084=1", "w8@40011082=ff", "d120", "e16", "x", "s"; an access
  // without "=..." when `value` is false; "+" after a repeated one.
  std::string text(bool value) const;

  friend bool operator==(const Step&, const Step&) = default;

 private:
  static constexpr std::uint64_t kRepeatBit = std::uint64_t{1} << 40;
  std::uint64_t withValue() const { return valueCode(plain(), value); }
};

// Which codes a context is made of: with values, or plain.
enum class CycleFamily : std::uint8_t { Values = 0, Plain = 1 };

// The key of the context `codes` (oldest first, the step to be made last) at
// nesting level `level`: a polynomial over the codes, and what tells family,
// level and length apart.
inline constexpr std::uint64_t kCycleBase = 0x100000001B3ULL * 0x9E3779B1ULL;
constexpr std::uint64_t cycleSalt(CycleFamily family, unsigned level, unsigned count) {
  return ((std::uint64_t{static_cast<std::uint8_t>(family)} << 16) | (std::uint64_t{level} << 8) | count) *
         0xD6E8FEB86659FD93ULL;
}
std::uint64_t cycleKey(CycleFamily family, unsigned level, const std::uint64_t* codes, unsigned count);

// The steps one nesting level has made, as far back as contexts reach, as
// their codes: what the host core keeps up at every access.
class StepHistory {
 public:
  // A level begins: at power-up with the start, in a handler with its entry.
  void reset(const Step& first, unsigned level) {
    level_ = level;
    count_ = 0;
    rolling_ = 0;
    push(first);
  }
  // A step made again at once marks the last one repeated.
  void push(const Step& done) { push(done.seen(), done.plain()); }
  // The same by its codes, with its value and plain.
  void push(std::uint64_t code, std::uint64_t plain) {
    if (count_ > 0) {
      const unsigned last = (head_ - 1) & kMask;
      if (codes_[last] == code) {
        // Its code as repeated differs in one bit; the newest step's term
        // has power 0.
        codes_[last] ^= kRepeatBit;
        plain_[last] ^= kRepeatBit;
        rolling_ += codes_[last] - code;
        return;
      }
      if (codes_[last] == (code ^ kRepeatBit)) {
        return;
      }
    }
    if (count_ < kWindow) {
      grow(code);
    } else {
      // The oldest step leaves the window.
      rolling_ = (rolling_ - codes_[(head_ - kWindow) & kMask] * kOldest) * kCycleBase + code;
    }
    codes_[head_] = code;
    plain_[head_] = plain;
    head_ = (head_ + 1) & kMask;
  }
  unsigned level() const { return level_; }
  unsigned size() const { return count_; }
  // The codes of the `i`-th step back (0: the last one made), with values
  // and plain.
  std::uint64_t backCode(unsigned i) const { return codes_[(head_ - 1 - i) & kMask]; }
  std::uint64_t backPlain(unsigned i) const { return plain_[(head_ - 1 - i) & kMask]; }
  // The key of the longest context with values that ends in `next`, or in
  // the step with that code as it is known before it is made.
  std::uint64_t longestKey(const Step& next) const { return longestKey(next.known()); }
  std::uint64_t longestKey(std::uint64_t known) const { return (rolling_ * kCycleBase + known) ^ salt_; }

 private:
  static constexpr unsigned kWindow = kCycleOrder - 1;
  static constexpr unsigned kRing = 8;  // a power of two above kWindow
  static constexpr unsigned kMask = kRing - 1;
  // What marks a step repeated in its codes (Step::plain's bit).
  static constexpr std::uint64_t kRepeatBit = std::uint64_t{1} << 40;
  static constexpr std::uint64_t kOldest = [] {
    std::uint64_t r = 1;
    for (unsigned i = 0; i + 1 < kWindow; ++i) {
      r *= kCycleBase;
    }
    return r;
  }();
  // While the window fills.
  void grow(std::uint64_t code);

  std::array<std::uint64_t, kRing> codes_{};
  std::array<std::uint64_t, kRing> plain_{};
  unsigned head_ = 0;   // where the next step goes
  unsigned count_ = 0;  // at most kWindow
  unsigned level_ = 0;
  // The codes with values of the steps held, as a polynomial in
  // kCycleBase, so that the longest key takes one more term; and its salt.
  std::uint64_t rolling_ = 0;
  std::uint64_t salt_ = 0;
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
    std::uint64_t seen = 0;  // how often the image made the step after these
  };
  // Throws std::invalid_argument for a context longer than kCycleOrder.
  explicit CycleTable(const std::vector<Context>& contexts, std::string source = {});

  // The table as write() left it; throws std::runtime_error naming `name`.
  static CycleTable read(const std::vector<std::uint8_t>& bytes, const std::string& name);
  // The contexts as a table file, with what they were measured on.
  static void write(std::ostream& out, const std::vector<Context>& contexts, const std::string& source);
  // The same for a person to read: a line per context.
  static void describe(std::ostream& out, const std::vector<Context>& contexts, const std::string& source);
  // The table beside the firmware library at `libraryPath` (pathBeside),
  // read once per process; null when there is none.
  static std::shared_ptr<const CycleTable> besideLibrary(const std::string& libraryPath);
  // The library's name with the extension ".cycles".
  static std::string pathBeside(const std::string& libraryPath);

  // What the image took to reach `next` from the step before it, after the
  // steps of `history`; empty when no context of it is known.
  std::optional<Cycles> find(const StepHistory& history, const Step& next) const {
    if (const auto c = at(history.longestKey(next))) {
      return c;
    }
    return shorter(history, next.known(), next.plain());
  }
  // Only the longest context with values, or `missing`; and every other in
  // turn. By the codes of the step to be made, as known before and plain.
  Cycles longest(const StepHistory& history, std::uint64_t known, Cycles missing) const {
    return at(history.longestKey(known)).value_or(missing);
  }
  std::optional<Cycles> shorter(const StepHistory& history, std::uint64_t known, std::uint64_t plain) const;
  // The same as find(), telling which context answered: rank 0 is the
  // longest with values, 1 the longest plain, 2 one step shorter with
  // values, and so on.
  struct Answer {
    Cycles cycles = 0;
    unsigned rank = 0;
  };
  std::optional<Answer> answer(const StepHistory& history, const Step& next) const;

  std::size_t size() const { return entries_; }
  const std::string& source() const { return source_; }

 private:
  CycleTable() = default;
  void place(std::uint64_t key, Cycles cycles);
  std::optional<Cycles> at(std::uint64_t key) const {
    for (std::size_t i = (key * 0x9E3779B97F4A7C15ULL) >> shift_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) {
        return s.cycles;
      }
      if (s.key == 0) {
        return std::nullopt;
      }
    }
  }

  // Open addressing on a multiple of the key, at most half full; a key of 0
  // marks an empty slot.
  struct Slot {
    std::uint64_t key = 0;
    Cycles cycles = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(2);
  unsigned shift_ = 63;
  std::size_t mask_ = 1;
  std::size_t entries_ = 0;
  std::string source_;  // what the table was measured on
};

// Measures a table: attached to the emulated CPU (EmuOptions::trace), it
// takes each step's cost from the image's own times, over runs of any
// number of scenarios.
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
  // Every context of the runs so far, and every shorter one within it, with
  // values and plain, each with the cost seen most often (the lower one of a
  // tie), in a fixed order. Throws std::runtime_error if two contexts have
  // one key.
  std::vector<CycleTable::Context> contexts() const;

 private:
  struct Recorded {
    unsigned level = 0;
    std::vector<Step> steps;  // oldest first
    std::map<Cycles, std::uint64_t> costs;
  };
  struct Level {
    StepHistory history;
    std::vector<Step> steps;  // what `history` holds, oldest first
    Cycles last = 0;          // when its last step was made (a delay: when its passes end)
    Cycles excluded = 0;      // handlers' time since then
    Cycles entered = 0;       // when the exception that pre-empts it was taken
    // A poll's passes come in one context at one cost, millions of times a
    // run: the last step's counter.
    std::uint64_t key = 0;
    Recorded* recorded = nullptr;
    Cycles cost = 0;
    std::uint64_t* count = nullptr;
  };
  Level& level(unsigned depth);
  void record(unsigned depth, const Step& step, Cycles cost);
  static void begin(Level& lv, const Step& first, unsigned depth);
  static void push(Level& lv, const Step& done);

  std::vector<Level> levels_;
  std::unordered_map<std::uint64_t, Recorded> recorded_;
  std::uint64_t steps_ = 0;
};

}  // namespace tw::board
