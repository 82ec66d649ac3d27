#include "tw/board/cycle_table.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace tw::board {

namespace {

// Contexts are polynomials in this base over their steps' codes.
constexpr std::uint64_t kBase = 0x100000001B3ULL * 0x9E3779B1ULL;

std::uint64_t finish(CycleFamily family, unsigned level, unsigned count, std::uint64_t p) {
  std::uint64_t x =
      p ^ (((std::uint64_t{static_cast<std::uint8_t>(family)} << 40) | (std::uint64_t{level} << 32) | count) *
           0xD6E8FEB86659FD93ULL);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

constexpr std::uint64_t power(std::uint64_t b, unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r *= b;
  }
  return r;
}

template <class T>
bool parseNumber(std::string_view s, T& out, int base) {
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, out, base);
  return ec == std::errc{} && p == end && !s.empty();
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') {
      ++i;
    }
    if (i > start) {
      out.push_back(line.substr(start, i - start));
    }
  }
  return out;
}

constexpr std::string_view kFormat = "tarnwick-cycles 1";

}  // namespace

// ------------------------------------------------------------- steps

std::string Step::text(bool withValues) const {
  switch (kind) {
    case StepKind::Start:
      return "s";
    case StepKind::Return:
      return "x";
    case StepKind::Delay:
      return "d" + std::to_string(arg);
    case StepKind::Entry:
      return "e" + std::to_string(arg);
    case StepKind::Read:
    case StepKind::Write:
      break;
  }
  std::ostringstream s;
  s << (kind == StepKind::Read ? 'r' : 'w') << unsigned{width} << '@' << std::hex << arg;
  if (withValues) {
    s << '=' << value;
  }
  if (repeated) {
    s << '+';
  }
  return s.str();
}

std::optional<Step> Step::parse(std::string_view t) {
  if (!t.empty() && t.back() == '+') {
    t.remove_suffix(1);
    auto step = t.empty() || t.back() == '+' ? std::nullopt : parse(t);
    if (step) {
      step->repeated = true;
    }
    return step;
  }
  if (t == "s") {
    return start();
  }
  if (t == "x") {
    return ret();
  }
  if (t.empty()) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  if (t[0] == 'd' || t[0] == 'e') {
    if (!parseNumber(t.substr(1), n, 10)) {
      return std::nullopt;
    }
    return t[0] == 'd' ? delay(n) : entry(n);
  }
  if (t[0] != 'r' && t[0] != 'w') {
    return std::nullopt;
  }
  const auto at = t.find('@');
  const auto eq = t.find('=');
  unsigned width = 0;
  std::uint32_t addr = 0;
  std::uint32_t value = 0;
  if (at == std::string_view::npos || !parseNumber(t.substr(1, at - 1), width, 10) ||
      (width != 8 && width != 16 && width != 32) ||
      !parseNumber(t.substr(at + 1, eq == std::string_view::npos ? std::string_view::npos : eq - at - 1),
                   addr, 16) ||
      (eq != std::string_view::npos && !parseNumber(t.substr(eq + 1), value, 16))) {
    return std::nullopt;
  }
  return t[0] == 'r' ? read(addr, width, value) : write(addr, width, value);
}

std::uint64_t cycleKey(CycleFamily family, unsigned level, const std::uint64_t* codes, unsigned count) {
  std::uint64_t p = 0;
  for (unsigned i = 0; i < count; ++i) {
    p = p * kBase + codes[i];
  }
  return finish(family, level, count, p);
}

void StepHistory::push(const Step& done) {
  if (count_ > 0) {
    Step& last = ring_[(head_ + kSize - 1) % kSize];
    if (last.sameAs(done)) {
      if (!last.repeated) {
        // The newest step's term has power 0.
        const std::uint64_t was = last.seen();
        last.repeated = true;
        rolling_ += last.seen() - was;
      }
      return;
    }
  }
  const std::uint64_t code = done.seen();
  if (count_ < kSize) {
    rolling_ = rolling_ * kBase + code;
    ++count_;
  } else {
    // The oldest step leaves the window; it sits where the new one goes.
    constexpr std::uint64_t kOldest = power(kBase, kSize - 1);
    rolling_ = (rolling_ - ring_[head_].seen() * kOldest) * kBase + code;
  }
  ring_[head_] = done;
  head_ = (head_ + 1) % kSize;
}

std::uint64_t StepHistory::longestKey(unsigned level, const Step& next) const {
  return finish(CycleFamily::Values, level, count_ + 1, rolling_ * kBase + next.known());
}

// ------------------------------------------------------------- the table

namespace {

std::uint64_t contextKey(const CycleTable::Context& c) {
  std::vector<std::uint64_t> codes;
  codes.reserve(c.steps.size());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const bool last = i + 1 == c.steps.size();
    codes.push_back(c.family == CycleFamily::Plain ? s.plain() : last ? s.known() : s.seen());
  }
  return cycleKey(c.family, c.level, codes.data(), static_cast<unsigned>(codes.size()));
}

// The contexts of `next` after `history`, in the order they are asked:
// each length from the longest down, with values, then plain. `visit`
// returns true to stop.
template <class Visit>
void eachContext(unsigned level, const StepHistory& history, const Step& next, Visit visit) {
  std::array<std::uint64_t, kCycleOrder> values{};
  std::array<std::uint64_t, kCycleOrder> plain{};
  const unsigned m = history.size();
  unsigned rank = 0;
  for (unsigned len = m + 1; len-- > 0; /* from m steps back to none */) {
    // Steps back len - 1 ... 0, oldest first, then `next`.
    for (unsigned i = 0; i < len; ++i) {
      const Step& s = history.back(len - 1 - i);
      values[i] = s.seen();
      plain[i] = s.plain();
    }
    values[len] = next.known();
    plain[len] = next.plain();
    if (visit(cycleKey(CycleFamily::Values, level, values.data(), len + 1), rank++) ||
        visit(cycleKey(CycleFamily::Plain, level, plain.data(), len + 1), rank++)) {
      return;
    }
  }
}

}  // namespace

CycleTable::CycleTable(const std::vector<Context>& contexts, std::string source)
    : source_(std::move(source)) {
  std::size_t size = 2;
  while (size < 2 * contexts.size()) {
    size *= 2;
  }
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const Context& c : contexts) {
    const std::uint64_t key = contextKey(c);
    const auto tag = static_cast<std::uint32_t>(key) | 1U;
    for (std::size_t i = key >> shift_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.tag == tag || s.tag == 0) {
        entries_ += s.tag == 0 ? 1 : 0;
        s = Slot{tag, static_cast<std::uint32_t>(std::min<Cycles>(c.cycles, 0xFFFFFFFFU))};
        break;
      }
    }
  }
}

std::optional<Cycles> CycleTable::shorter(unsigned level, const StepHistory& history,
                                          const Step& next) const {
  std::optional<Cycles> found;
  eachContext(level, history, next, [&](std::uint64_t key, unsigned rank) {
    if (rank == 0) {
      return false;  // asked already
    }
    found = at(key);
    return found.has_value();
  });
  return found;
}

std::optional<CycleTable::Answer> CycleTable::answer(unsigned level, const StepHistory& history,
                                                     const Step& next) const {
  std::optional<Answer> found;
  eachContext(level, history, next, [&](std::uint64_t key, unsigned rank) {
    if (const auto c = at(key)) {
      found = Answer{*c, rank};
    }
    return found.has_value();
  });
  return found;
}

CycleTable CycleTable::read(std::istream& in, const std::string& name) {
  std::vector<Context> contexts;
  std::string source;
  std::string line;
  unsigned number = 0;
  const auto fail = [&](const std::string& why) {
    return std::runtime_error(name + ":" + std::to_string(number) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kFormat) {
        throw fail("not a cycle table (it begins \"" + std::string(kFormat) + "\")");
      }
      continue;
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line.rfind("source ", 0) == 0) {
      source = line.substr(7);
      continue;
    }
    const auto w = words(line);
    Context c;
    std::uint64_t count = 0;
    if (w.size() < 5 || (w[0] != "V" && w[0] != "P") || !parseNumber(w[1], c.level, 10) ||
        !parseNumber(w[2], c.cycles, 10) || !parseNumber(w[3], count, 10) || w.size() - 4 > kCycleOrder) {
      throw fail("expected V or P, the level, the cycles, the count and 1 to " + std::to_string(kCycleOrder) +
                 " steps");
    }
    c.family = w[0] == "V" ? CycleFamily::Values : CycleFamily::Plain;
    for (std::size_t i = 4; i < w.size(); ++i) {
      const auto step = Step::parse(w[i]);
      if (!step) {
        throw fail("not a step: " + std::string(w[i]));
      }
      c.steps.push_back(*step);
    }
    contexts.push_back(std::move(c));
  }
  if (number == 0) {
    throw fail("empty, not a cycle table");
  }
  return CycleTable(contexts, source);
}

std::string CycleTable::pathBeside(const std::string& libraryPath) {
  return std::filesystem::path(libraryPath).replace_extension(".cycles").string();
}

std::shared_ptr<const CycleTable> CycleTable::besideLibrary(const std::string& libraryPath) {
  static std::mutex mutex;
  static auto* tables = new std::map<std::string, std::shared_ptr<const CycleTable>>;
  const std::lock_guard lock(mutex);
  const std::string path = pathBeside(libraryPath);
  if (const auto it = tables->find(path); it != tables->end()) {
    return it->second;
  }
  std::shared_ptr<const CycleTable> table;
  std::ifstream in(path);
  if (in) {
    table = std::make_shared<const CycleTable>(read(in, path));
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

void CycleRecorder::beginRun() {
  levels_.clear();
  level(0).history.reset(Step::start());
}

void CycleRecorder::record(unsigned depth, const Step& step, Cycles cost) {
  Level& lv = level(depth);
  Context& c = contexts_[lv.history.longestKey(depth, step)];
  if (c.steps.empty()) {
    c.level = depth;
    for (unsigned i = lv.history.size(); i-- > 0;) {
      c.steps.push_back(lv.history.back(i));
    }
    c.steps.push_back(step);
  }
  ++c.costs[cost];
  ++steps_;
}

namespace {

// Time from `last` to `now` that the level spent itself; never below 0, as
// a step the listener was not told of could make it.
Cycles spent(Cycles now, Cycles last, Cycles excluded) {
  return now > last + excluded ? now - last - excluded : 0;
}

}  // namespace

void CycleRecorder::access(std::uint32_t addr, unsigned width, bool write, std::uint32_t value, Cycles now,
                           unsigned depth) {
  const Step step = write ? Step::write(addr, width, value) : Step::read(addr, width, value);
  Level& lv = level(depth);
  record(depth, step, spent(now, lv.last, lv.excluded));
  lv.history.push(step);
  lv.last = now;
  lv.excluded = 0;
}

void CycleRecorder::delay(std::uint32_t passes, Cycles now, unsigned depth) {
  const Step step = Step::delay(passes);
  Level& lv = level(depth);
  record(depth, step, spent(now, lv.last, lv.excluded));
  lv.history.push(step);
  lv.last = now + Cycles{passes} * kDelayPassCycles;
  lv.excluded = 0;
}

void CycleRecorder::entry(unsigned exception, Cycles now, unsigned depth) {
  level(depth).entered = now;
  Level& handler = level(depth + 1);
  handler.history.reset(Step::entry(exception));
  handler.last = now + kExceptionEntryCycles;
  handler.excluded = 0;
}

void CycleRecorder::exit(Cycles now, unsigned depth) {
  Level& handler = level(depth + 1);
  record(depth + 1, Step::ret(), spent(now, handler.last + kExceptionReturnCycles, handler.excluded));
  Level& lv = level(depth);
  lv.excluded += now - lv.entered;
}

void CycleRecorder::merge(const CycleRecorder& other) {
  for (const auto& [key, c] : other.contexts_) {
    Context& mine = contexts_[key];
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

void CycleRecorder::write(std::ostream& out, const std::string& source) const {
  // Every context recorded, and each shorter one within it, with values and
  // plain, gathers the costs of the steps it was seen before.
  struct Gathered {
    CycleTable::Context context;
    std::map<Cycles, std::uint64_t> costs;
  };
  std::unordered_map<std::uint64_t, Gathered> all;
  for (const auto& [key, c] : contexts_) {
    for (std::size_t len = c.steps.size(); len > 0; --len) {
      for (const CycleFamily family : {CycleFamily::Values, CycleFamily::Plain}) {
        CycleTable::Context shorter{
            family, c.level,
            std::vector<Step>(c.steps.end() - static_cast<std::ptrdiff_t>(len), c.steps.end()), 0};
        Gathered& g = all[contextKey(shorter)];
        if (g.context.steps.empty()) {
          g.context = std::move(shorter);
        }
        for (const auto& [cost, n] : c.costs) {
          g.costs[cost] += n;
        }
      }
    }
  }
  struct Line {
    CycleFamily family;
    unsigned level;
    std::size_t length;
    std::string steps;
    Cycles cycles;
    std::uint64_t count;
  };
  std::vector<Line> lines;
  lines.reserve(all.size());
  for (const auto& [key, g] : all) {
    const auto& c = g.context;
    std::string text;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const bool values =
          c.family == CycleFamily::Values && (i + 1 < c.steps.size() || s.kind == StepKind::Write);
      text += (i == 0 ? "" : " ") + s.text(values);
    }
    // The cost seen most often, the lower of a tie.
    Cycles best = 0;
    std::uint64_t most = 0;
    std::uint64_t total = 0;
    for (const auto& [cost, n] : g.costs) {
      total += n;
      if (n > most) {
        best = cost;
        most = n;
      }
    }
    lines.push_back(Line{c.family, c.level, c.steps.size(), std::move(text), best, total});
  }
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return std::tie(a.level, a.length, a.steps, a.family) < std::tie(b.level, b.length, b.steps, b.family);
  });
  // A context without values is asked with values first and found there.
  lines.erase(std::unique(lines.begin(), lines.end(),
                          [](const Line& a, const Line& b) {
                            return a.level == b.level && a.length == b.length && a.steps == b.steps;
                          }),
              lines.end());
  out << kFormat << "\n"
      << "# What the image takes to reach each step from the one before, by the steps\n"
      << "# before it: V (values) or P (plain), nesting level, cycles, how often seen,\n"
      << "# steps oldest first. Measured, not edited: see cycle_table.h.\n"
      << "source " << source << "\n";
  for (const Line& l : lines) {
    out << (l.family == CycleFamily::Values ? 'V' : 'P') << ' ' << l.level << ' ' << l.cycles << ' '
        << l.count << ' ' << l.steps << "\n";
  }
}

}  // namespace tw::board
