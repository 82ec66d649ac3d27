// Fault picking: which of the scenario's fault entries strike a frame, an
// answer, a delivery or a character, and the keys their random draws are
// made on.
#include <algorithm>
#include <stdexcept>

#include "tw/board/radio_module.h"

namespace tw::board {

namespace {

// A fault entry picks a frame (or a delivery) at or after its `from`: with a
// rate by chance, keyed on that frame; otherwise while its count lasts.
template <class Fault>
bool picks(Fault& f, Cycles now, const RandomStream& stream, std::uint64_t key) {
  // A frame before `from` leaves the count alone, so an entry of count 2 still strikes twice once
  // its time comes.
  if (now < f.from) {
    return false;
  }
  // A rate takes precedence over the count: such an entry is decided by its keyed draw alone, and
  // its count is neither read nor lowered.
  if (f.picks.rate) {
    return stream.chance(*f.picks.rate, key);
  }
  // Returning before the decrement keeps a spent entry spent.
  if (f.picks.count == 0) {
    return false;
  }
  --f.picks.count;
  return true;
}

template <class Fault>
bool anyRate(const std::vector<Fault>& faults) {
  return std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.picks.rate.has_value(); });
}

// A `reg` of -1 matches every register. The register test comes first, so a frame for another
// register does not use up a counted entry.
template <class Fault>
bool matches(Fault& f, int reg, Cycles now, const RandomStream& stream, std::uint64_t key) {
  return (f.reg == -1 || f.reg == reg) && picks(f, now, stream, key);
}

// Gives each entry a stream of its own, named by its position: the second refusal draws from
// "refusals/1". The result runs parallel to the fault list, which is why callers index both with
// the same `i`. Moving an entry within its list therefore changes its draws.
template <class Fault>
std::vector<RandomStream> streamsFor(const std::vector<Fault>& faults, std::uint64_t seed,
                                     const std::string& name) {
  std::vector<RandomStream> out;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    out.emplace_back(seed, name + "/" + std::to_string(i));
  }
  return out;
}

// Accepts both shapes of entry: those with an optional rate inside `picks`, where no rate passes,
// and those with a plain `rate` field.
template <class Fault>
void checkRates(const std::vector<Fault>& faults) {
  for (const Fault& f : faults) {
    if constexpr (requires { f.picks.rate; }) {
      // The range test is written as a negation so that NaN, which fails both comparisons, is
      // rejected too.
      if (f.picks.rate && !(*f.picks.rate >= 0.0 && *f.picks.rate <= 1.0)) {
        throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
      }
    } else if (!(f.rate >= 0.0 && f.rate <= 1.0)) {
      throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
    }
  }
}

// Capping the drop at the current size keeps the unsigned subtraction from wrapping: dropping 5
// from 3 bytes leaves an empty vector.
void dropTail(std::vector<std::uint8_t>& bytes, unsigned drop) {
  bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), drop));
}

}  // namespace

// All rates are checked before any stream is built, so a bad one throws with the streams still
// untouched.
void RadioModule::setUpFaults(std::uint64_t seed) {
  checkRates(config_.refusals);
  checkRates(config_.answerBytes);
  checkRates(config_.extraAnswerBytes);
  checkRates(config_.strayBytes);
  checkRates(config_.missingAnswerBytes);
  checkRates(config_.extraPacketBytes);
  checkRates(config_.missingPacketBytes);
  checkRates(config_.randomLineFaults);
  streams_.refusals = streamsFor(config_.refusals, seed, "refusals");
  streams_.answerBytes = streamsFor(config_.answerBytes, seed, "answer_bytes");
  streams_.extraAnswerBytes = streamsFor(config_.extraAnswerBytes, seed, "extra_answer_bytes");
  streams_.strayBytes = streamsFor(config_.strayBytes, seed, "stray_bytes");
  streams_.missingAnswerBytes = streamsFor(config_.missingAnswerBytes, seed, "missing_answer_bytes");
  streams_.extraPacketBytes = streamsFor(config_.extraPacketBytes, seed, "extra_packet_bytes");
  streams_.missingPacketBytes = streamsFor(config_.missingPacketBytes, seed, "missing_packet_bytes");
  streams_.lineFaults = streamsFor(config_.randomLineFaults, seed, "line_faults");
  // Only these draw on a frame's key (directly, or through its answer's
  // characters); without them no frame needs one.
  framesKeyed_ = anyRate(config_.refusals) || anyRate(config_.answerBytes) ||
                 anyRate(config_.extraAnswerBytes) || anyRate(config_.strayBytes) ||
                 anyRate(config_.missingAnswerBytes) || !config_.answerDelay.fixed() ||
                 !config_.randomLineFaults.empty();
}

// Builds the key from the frame's content, which run of that content this is, and its place within
// the run. For new contents A and B sent as A, A, B, A, the run and repeat numbers are 1/0, 1/1,
// 1/0 and 2/0, so identical frames still get separate draws.
std::uint64_t RadioModule::frameKey(int value) {
  if (!framesKeyed_) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(frame_.data()), frame_.size());
  // The shift by one keeps a value of 0 apart from a negative one, which stands for no value: they
  // mix in 1 and 0.
  const std::uint64_t content =
      combineKey(hashBytes(bytes), value < 0 ? 0 : static_cast<std::uint64_t>(value) + 1);
  if (content == lastContent_) {
    ++repeat_;
  } else {
    lastContent_ = content;
    repeat_ = 0;
    lastRuns_ = ++runs_[content];
  }
  return combineKey(combineKey(content, lastRuns_), repeat_);
}

// Picks the byte that replaces the start of an answer, if any. A refusal overrides every
// answer-byte entry, and among those the first in the list wins.
std::optional<std::uint8_t> RadioModule::leadFault(int reg, Cycles now, std::uint64_t key) {
  bool refused = false;
  for (std::size_t i = 0; i < config_.refusals.size(); ++i) {
    // `matches` stands on the left of `||` so that it runs for every entry; the other way round,
    // later counted refusals would not be used up once one had struck.
    refused = matches(config_.refusals[i], reg, now, streams_.refusals[i], key) || refused;
  }
  std::optional<std::uint8_t> lead;
  for (std::size_t i = 0; i < config_.answerBytes.size(); ++i) {
    AnswerByteFault& a = config_.answerBytes[i];
    // As with refusals, the entry is tested before `!lead`, so a losing entry still spends its
    // count.
    if (matches(a, reg, now, streams_.answerBytes[i], key) && !lead) {
      lead = a.byte;
    }
  }
  if (refused) {
    lead = kNack;
  }
  return lead;
}

// Changes `bytes` in place and returns the stray bytes apart from them. Extra bytes go on before
// the tail is cut, so a drop can eat them: 3 bytes plus 2 extra, less a drop of 3, leave the first
// 2.
std::vector<std::uint8_t> RadioModule::answerFaults(std::vector<std::uint8_t>& bytes, int reg, Cycles now,
                                                    std::uint64_t key) {
  for (std::size_t i = 0; i < config_.extraAnswerBytes.size(); ++i) {
    ExtraAnswerBytesFault& x = config_.extraAnswerBytes[i];
    if (matches(x, reg, now, streams_.extraAnswerBytes[i], key)) {
      bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end());
    }
  }
  for (std::size_t i = 0; i < config_.missingAnswerBytes.size(); ++i) {
    MissingAnswerBytesFault& m = config_.missingAnswerBytes[i];
    if (matches(m, reg, now, streams_.missingAnswerBytes[i], key)) {
      dropTail(bytes, m.drop);
    }
  }
  std::vector<std::uint8_t> stray;
  for (std::size_t i = 0; i < config_.strayBytes.size(); ++i) {
    StrayBytesFault& x = config_.strayBytes[i];
    if (matches(x, reg, now, streams_.strayBytes[i], key)) {
      stray.insert(stray.end(), x.bytes.begin(), x.bytes.end());
    }
  }
  return stray;
}

// Deliveries have no register to match, so only time and rate or count decide. The order is again
// extras first, then cuts.
void RadioModule::deliveryFaults(std::vector<std::uint8_t>& bytes, Cycles now, std::uint64_t key) {
  for (std::size_t i = 0; i < config_.extraPacketBytes.size(); ++i) {
    ExtraPacketBytesFault& x = config_.extraPacketBytes[i];
    if (picks(x, now, streams_.extraPacketBytes[i], key)) {
      bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end());
    }
  }
  for (std::size_t i = 0; i < config_.missingPacketBytes.size(); ++i) {
    MissingPacketBytesFault& m = config_.missingPacketBytes[i];
    if (picks(m, now, streams_.missingPacketBytes[i], key)) {
      dropTail(bytes, m.drop);
    }
  }
}

// Works by rate and start time alone, with no count to spend, which is what lets it be const.
std::optional<LineFaultKind> RadioModule::randomLineFault(Cycles start, std::uint64_t key) const {
  // Every random entry draws for every character, so that none of them
  // depends on whether another one struck; the first that strikes counts.
  std::optional<LineFaultKind> kind;
  for (std::size_t i = 0; i < config_.randomLineFaults.size(); ++i) {
    const RandomLineFault& r = config_.randomLineFaults[i];
    if (start >= r.from && streams_.lineFaults[i].chance(r.rate, key) && !kind) {
      kind = r.kind;
    }
  }
  return kind;
}

}  // namespace tw::board
