/*
 * Predicts how many cycles the firmware takes to reach its next step from the steps just before
 * it, and builds the table those predictions come from. The recorder follows a measured run level
 * by level, counts the cost of each step under the key of its recent history, and contexts() boils
 * the counts down to one cost per context. These are written to a file, read back and kept in a
 * hash table, which is asked for the longest context first. Recording, writing and lookup must
 * code steps alike, since the file keeps keys and not steps.
 */
#include "tw/board/cycle_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "tw/board/read_file.h"

namespace tw::board {

namespace {

// The file: this line, a line "source ...", a line with the number of
// entries, then each entry's key and cycles as two 64-bit words of this
// machine's order (the table is made and read by one build).
constexpr std::string_view kFormat = "tarnwick-cycles 2\n";
// A larger file is not a table of this firmware (some thousand contexts).
constexpr std::size_t kFileLimit = 16 * kMiB;

// The steps must number at most kCycleOrder, the size of the array. In a context with values the
// last step is coded by known(), because its cost is asked before it is made: a read has no value
// yet at that point.
std::uint64_t contextKey(const CycleTable::Context& c) {
  std::array<std::uint64_t, kCycleOrder> codes{};
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const bool last = i + 1 == c.steps.size();
    codes[i] = c.family == CycleFamily::Plain ? s.plain() : last ? s.known() : s.seen();
  }
  return cycleKey(c.family, c.level, codes.data(), static_cast<unsigned>(c.steps.size()));
}

// The contexts of `next` after `history`, in the order they are asked:
// each length from the longest down, with values, then plain. `visit`
// returns true to stop.
template <class Visit>
void eachContext(const StepHistory& history, std::uint64_t known, std::uint64_t plainNext, Visit visit) {
  std::array<std::uint64_t, kCycleOrder> values{};
  std::array<std::uint64_t, kCycleOrder> plain{};
  unsigned rank = 0;
  // The decrement sits in the condition, so len runs from history.size() down to 0, and each
  // context holds len past steps plus `next`. With two steps of history the ranks are 0 and 1 for
  // three steps, 2 and 3 for two, 4 and 5 for `next` alone.
  for (unsigned len = history.size() + 1; len-- > 0;) {
    // Steps back len - 1 ... 0, oldest first, then `next`.
    for (unsigned i = 0; i < len; ++i) {
      values[i] = history.backCode(len - 1 - i);
      plain[i] = history.backPlain(len - 1 - i);
    }
    values[len] = known;
    plain[len] = plainNext;
    if (visit(cycleKey(CycleFamily::Values, history.level(), values.data(), len + 1), rank++) ||
        visit(cycleKey(CycleFamily::Plain, history.level(), plain.data(), len + 1), rank++)) {
      return;
    }
  }
}

}  // namespace

// ------------------------------------------------------------- steps

std::string Step::text(bool withValues) const {
  std::ostringstream s;
  switch (kind) {
    case StepKind::Start:
      s << 's';
      break;
    case StepKind::Return:
      s << 'x';
      break;
    case StepKind::Delay:
      s << 'd' << arg;
      break;
    case StepKind::Entry:
      s << 'e' << arg;
      break;
    case StepKind::Read:
    case StepKind::Write:
      s << (kind == StepKind::Read ? 'r' : 'w') << unsigned{width} << '@' << std::hex << arg;
      if (withValues) {
        s << '=' << value;
      }
      break;
  }
  if (repeated) {
    s << '+';
  }
  return s.str();
}

// Codes go in oldest first as a polynomial modulo 2^64: a, b, c give (a * kCycleBase + b) *
// kCycleBase + c. The salt brings in family, level and length. Changing any of this makes existing
// table files useless, as their keys would no longer match.
std::uint64_t cycleKey(CycleFamily family, unsigned level, const std::uint64_t* codes, unsigned count) {
  std::uint64_t p = 0;
  for (unsigned i = 0; i < count; ++i) {
    p = p * kCycleBase + codes[i];
  }
  return p ^ cycleSalt(family, level, count);
}

// Extends the same polynomial as cycleKey by one code, without going over the older ones. The salt
// is for count_ + 1 steps because a context also holds the step about to be made.
void StepHistory::grow(std::uint64_t code) {
  rolling_ = rolling_ * kCycleBase + code;
  ++count_;
  salt_ = cycleSalt(CycleFamily::Values, level_, count_ + 1);
}

// ------------------------------------------------------------- the table

CycleTable::CycleTable(const std::vector<Context>& contexts, std::string source)
    : source_(std::move(source)) {
  std::vector<std::pair<std::uint64_t, Cycles>> keys;
  keys.reserve(contexts.size());
  for (const Context& c : contexts) {
    if (c.steps.empty() || c.steps.size() > kCycleOrder) {
      throw std::invalid_argument("a context holds 1 to " + std::to_string(kCycleOrder) + " steps");
    }
    keys.emplace_back(contextKey(c), c.cycles);
  }
  // The smallest power of two that leaves at least half the slots free: 3 keys give 8 slots. The
  // free slots are what ends the probing in place(). Starting at 2 keeps shift_ at 63 or below, as
  // a shift by 64 would be undefined.
  std::size_t size = 2;
  while (size < 2 * keys.size()) {
    size *= 2;
  }
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const auto& [key, cycles] : keys) {
    place(key, cycles);
  }
}

// Key 0 marks a free slot, so it cannot be stored. A key already present gets the new cycles and
// leaves entries_ as it was, which is how read() notices a duplicate.
void CycleTable::place(std::uint64_t key, Cycles cycles) {
  if (key == 0) {
    throw std::invalid_argument("a context whose key is 0 cannot be kept");
  }
  // The top bits of the product choose the first slot: with 8 slots shift_ is 61, leaving 3 bits.
  // From there the search goes on slot by slot and wraps round through mask_.
  for (std::size_t i = (key * 0x9E3779B97F4A7C15ULL) >> shift_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (s.key == key || s.key == 0) {
      entries_ += s.key == 0 ? 1 : 0;
      s = Slot{key, cycles};
      return;
    }
  }
}

// For a caller that has already missed on the longest context with values, which is rank 0. The
// search goes on with the longest plain one and then the shorter ones.
std::optional<Cycles> CycleTable::shorter(const StepHistory& history, std::uint64_t known,
                                          std::uint64_t plain) const {
  std::optional<Cycles> found;
  eachContext(history, known, plain, [&](std::uint64_t key, unsigned rank) {
    if (rank == 0) {
      return false;  // asked already
    }
    found = at(key);
    return found.has_value();
  });
  return found;
}

std::optional<CycleTable::Answer> CycleTable::answer(const StepHistory& history, const Step& next) const {
  std::optional<Answer> found;
  eachContext(history, next.known(), next.plain(), [&](std::uint64_t key, unsigned rank) {
    if (const auto c = at(key)) {
      found = Answer{*c, rank};
    }
    return found.has_value();
  });
  return found;
}

// The source must hold no line break: read() ends it at the first one and takes what follows for
// the count.
void CycleTable::write(std::ostream& out, const std::vector<Context>& contexts, const std::string& source) {
  out << kFormat << "source " << source << "\n" << contexts.size() << "\n";
  for (const Context& c : contexts) {
    const std::uint64_t words[2] = {contextKey(c), c.cycles};
    out.write(reinterpret_cast<const char*>(words), sizeof words);
  }
}

CycleTable CycleTable::read(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto fail = [&](const std::string& why) { return std::runtime_error(name + ": " + why); };
  if (text.substr(0, kFormat.size()) != kFormat) {
    throw fail("not a cycle table of this build (it begins \"" +
               std::string(kFormat.substr(0, kFormat.size() - 1)) + "\")");
  }
  const auto sourceEnd = text.find('\n', kFormat.size());
  const auto countEnd = sourceEnd == std::string_view::npos ? sourceEnd : text.find('\n', sourceEnd + 1);
  if (countEnd == std::string_view::npos || text.substr(kFormat.size(), 7) != "source ") {
    throw fail("its header is cut short");
  }
  const std::string count(text.substr(sourceEnd + 1, countEnd - sourceEnd - 1));
  // Digits are checked first because stoull would also take leading spaces and a sign. npos stands
  // for a count that cannot be used.
  const std::size_t entries = count.empty() || count.find_first_not_of("0123456789") != std::string::npos
                                  ? std::string::npos
                                  : std::stoull(count);
  const std::size_t start = countEnd + 1;
  // The division comes first so that entries * 16 cannot overflow. The product then demands an
  // exact fit: with 40 bytes left a count of 2 passes the first test, but 32 is not 40 and the
  // file is refused.
  if (entries == std::string::npos || entries > (bytes.size() - start) / 16 ||
      bytes.size() - start != entries * 16) {
    throw fail("its entries do not fill the file");
  }
  CycleTable t;
  t.source_ = std::string(text.substr(kFormat.size() + 7, sourceEnd - kFormat.size() - 7));
  std::size_t size = 2;
  while (size < 2 * entries) {
    size *= 2;
  }
  t.slots_.assign(size, Slot{});
  t.mask_ = size - 1;
  t.shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (std::size_t i = 0; i < entries; ++i) {
    std::uint64_t words[2];
    // Copied out because the entries follow a header of varying length and need not be aligned for
    // 64-bit words.
    std::memcpy(words, bytes.data() + start + 16 * i, sizeof words);
    if (words[0] == 0) {
      throw fail("entry " + std::to_string(i) + " has no key");
    }
    t.place(words[0], words[1]);
  }
  if (t.entries_ != entries) {
    throw fail("a key is there twice");
  }
  return t;
}

void CycleTable::describe(std::ostream& out, const std::vector<Context>& contexts,
                          const std::string& source) {
  out << "# What the image takes to reach each step from the one before, by the steps\n"
      << "# before it: V (values) or P (plain), nesting level, cycles, how often seen,\n"
      << "# steps oldest first (s power-up, e entry, x return, d delay passes, r and w\n"
      << "# accesses with width, address and value, + repeated). Measured on " << source << ".\n";
  for (const Context& c : contexts) {
    out << (c.family == CycleFamily::Values ? 'V' : 'P') << ' ' << c.level << ' ' << c.cycles << ' '
        << c.seen;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The value of a final read is left out, since it is not known when the cost is asked; that
      // of a final write is shown.
      out << ' '
          << s.text(c.family == CycleFamily::Values && (i + 1 < c.steps.size() || s.kind == StepKind::Write));
    }
    out << "\n";
  }
}

std::string CycleTable::pathBeside(const std::string& libraryPath) {
  return std::filesystem::path(libraryPath).replace_extension(".cycles").string();
}

// Loads each table once per process. A missing file is remembered as null too, so a table made
// later is not picked up; a file that fails to read throws before anything is stored, and the next
// call tries again. The lock is held while loading, so two threads do not load the same file.
std::shared_ptr<const CycleTable> CycleTable::besideLibrary(const std::string& libraryPath) {
  static std::mutex mutex;
  static auto* tables = new std::map<std::string, std::shared_ptr<const CycleTable>>;
  const std::lock_guard lock(mutex);
  const std::string path = pathBeside(libraryPath);
  if (const auto it = tables->find(path); it != tables->end()) {
    return it->second;
  }
  std::shared_ptr<const CycleTable> table;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    table = std::make_shared<const CycleTable>(read(readFile(path, kFileLimit), path));
  }
  tables->emplace(path, table);
  return table;
}

// ------------------------------------------------------------- measuring

CycleRecorder::Level& CycleRecorder::level(unsigned depth) {
  if (levels_.size() <= depth) {
    levels_.resize(depth + 1);
  }
  return levels_[depth];
}

void CycleRecorder::begin(Level& lv, const Step& first, unsigned depth) {
  lv.history.reset(first, depth);
  lv.steps.assign(1, first);
}

// The same as StepHistory::push, in steps.
void CycleRecorder::push(Level& lv, const Step& done) {
  lv.history.push(done);
  if (!lv.steps.empty() && lv.steps.back().sameAs(done)) {
    lv.steps.back().repeated = true;
    return;
  }
  lv.steps.push_back(done);
  // One place is kept for the step to come, which record() adds to make at most kCycleOrder.
  if (lv.steps.size() > kCycleOrder - 1) {
    lv.steps.erase(lv.steps.begin());
  }
}

// Drops the levels with their histories and cached pointers, but keeps recorded_, so the counts
// add up over several runs.
void CycleRecorder::beginRun() {
  levels_.clear();
  begin(level(0), Step::start(), 0);
}

// Must run before push(), as the key describes the steps that led up to this one. The level
// remembers its last context and count, which spares the lookups while a poll repeats at the same
// cost. Those pointers need recorded_ and costs to leave their elements in place as they grow.
void CycleRecorder::record(unsigned depth, const Step& step, Cycles cost) {
  Level& lv = level(depth);
  const std::uint64_t key = lv.history.longestKey(step);
  if (lv.recorded == nullptr || key != lv.key) {
    Recorded& c = recorded_[key];
    if (c.steps.empty()) {
      c.level = depth;
      c.steps = lv.steps;
      c.steps.push_back(step);
    }
    lv.key = key;
    lv.recorded = &c;
    // The old count belongs to the previous context, so it must go even if the cost is the same.
    lv.count = nullptr;
  }
  if (lv.count == nullptr || cost != lv.cost) {
    lv.count = &lv.recorded->costs[cost];
    lv.cost = cost;
  }
  ++*lv.count;
  ++steps_;
}

namespace {

// Time from `last` to `now` that the level spent itself; never below 0, as
// a step the listener was not told of could make it.
Cycles spent(Cycles now, Cycles last, Cycles excluded) {
  // With last 100 and excluded 30, now 150 gives 20 and now 120 gives 0. Comparing before
  // subtracting matters because the cycles are unsigned.
  return now > last + excluded ? now - last - excluded : 0;
}

}  // namespace

void CycleRecorder::access(std::uint32_t addr, unsigned width, bool write, std::uint32_t value, Cycles now,
                           unsigned depth) {
  const Step step = write ? Step::write(addr, width, value) : Step::read(addr, width, value);
  Level& lv = level(depth);
  record(depth, step, spent(now, lv.last, lv.excluded));
  push(lv, step);
  lv.last = now;
  lv.excluded = 0;
}

void CycleRecorder::delay(std::uint32_t passes, Cycles now, unsigned depth) {
  const Step step = Step::delay(passes);
  Level& lv = level(depth);
  record(depth, step, spent(now, lv.last, lv.excluded));
  push(lv, step);
  // The next gap starts where the delay's own passes end, so they are not charged to the following
  // step.
  lv.last = now + Cycles{passes} * kDelayPassCycles;
  lv.excluded = 0;
}

void CycleRecorder::entry(unsigned exception, Cycles now, unsigned depth) {
  level(depth).entered = now;
  Level& handler = level(depth + 1);
  begin(handler, Step::entry(exception), depth + 1);
  // The fixed entry time is left out here, and the return time in exit(), because the host adds
  // both on top of the step costs.
  handler.last = now + kExceptionEntryCycles;
  handler.excluded = 0;
}

void CycleRecorder::exit(Cycles now, unsigned depth) {
  Level& handler = level(depth + 1);
  record(depth + 1, Step::ret(), spent(now, handler.last + kExceptionReturnCycles, handler.excluded));
  Level& lv = level(depth);
  // The interrupted level is not charged for the handler, nor for handlers nested in it. It adds
  // up because several may run before the next step: 200 and 50 cycles exclude 250.
  lv.excluded += now - lv.entered;
}

// Adds up the counts of both recorders; equal keys are taken to mean equal steps.
void CycleRecorder::merge(const CycleRecorder& other) {
  for (const auto& [key, c] : other.recorded_) {
    Recorded& mine = recorded_[key];
    if (mine.steps.empty()) {
      mine.level = c.level;
      mine.steps = c.steps;
    }
    for (const auto& [cost, n] : c.costs) {
      mine.costs[cost] += n;
    }
  }
  steps_ += other.steps_;
}

std::vector<CycleTable::Context> CycleRecorder::contexts() const {
  // Every context recorded, and each shorter one within it, with values and
  // plain, gathers the costs of the steps it was seen before.
  struct Gathered {
    CycleTable::Context context;
    std::string text;
    std::map<Cycles, std::uint64_t> costs;
  };
  std::unordered_map<std::uint64_t, Gathered> all;
  for (const auto& [key, c] : recorded_) {
    // Steps a, b, c count towards the contexts a b c, b c and c, so a shorter context gathers
    // costs from all the longer ones that end in it.
    for (std::size_t len = c.steps.size(); len > 0; --len) {
      const auto first = c.steps.end() - static_cast<std::ptrdiff_t>(len);
      // Without values in it, a context is asked with values first and
      // found there: the plain one is never asked.
      const bool values = std::any_of(first, c.steps.end() - 1, [](const Step& s) { return s.access(); }) ||
                          c.steps.back().kind == StepKind::Write;
      for (const CycleFamily family : {CycleFamily::Values, CycleFamily::Plain}) {
        if (family == CycleFamily::Plain && !values) {
          continue;
        }
        CycleTable::Context shorter{family, c.level, {first, c.steps.end()}};
        std::ostringstream text;
        CycleTable::describe(text, {shorter}, "");
        Gathered& g = all[contextKey(shorter)];
        if (g.context.steps.empty()) {
          g.context = std::move(shorter);
          g.text = text.str();
        } else if (g.text != text.str()) {
          // Only keys reach the file, so a clash would go unseen later. The texts are made before
          // cycles and seen are filled in, and so differ just by family, level and steps.
          throw std::runtime_error("two contexts have one key:\n" + g.text + text.str());
        }
        for (const auto& [cost, n] : c.costs) {
          g.costs[cost] += n;
        }
      }
    }
  }
  std::vector<CycleTable::Context> out;
  out.reserve(all.size());
  for (auto& [key, g] : all) {
    // The cost seen most often, the lower of a tie.
    std::uint64_t most = 0;
    // Costs come in rising order and only a higher count replaces the choice: 10 seen 4 times, 12
    // seen 4 times and 15 seen 3 times give 10, with seen at 11.
    for (const auto& [cost, n] : g.costs) {
      g.context.seen += n;
      if (n > most) {
        g.context.cycles = cost;
        most = n;
      }
    }
    out.push_back(std::move(g.context));
  }
  const auto order = [](const CycleTable::Context& c) {
    std::string text;
    for (const Step& s : c.steps) {
      text += s.text(c.family == CycleFamily::Values) + " ";
    }
    return std::tuple(c.level, c.steps.size(), std::move(text), c.family);
  };
  // The hash map yields its entries in no set order; sorting by level, length, text and family
  // groups them for a reader.
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
  return out;
}

}  // namespace tw::board
