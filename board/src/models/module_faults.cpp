// Fault picking: which fault entries strike a frame, an answer, a delivery or a character.
#include <algorithm>
#include <stdexcept>

#include "tw/board/radio_module.h"

namespace tw::board {

namespace {

// A fault entry picks a frame (or a delivery) at or after its `from`: with a
// rate by chance, keyed on that frame; otherwise while its count lasts.
template <class Fault>
bool picks(Fault& f, Cycles now, const RandomStream& stream, std::uint64_t key) {
  if (now < f.from) {
    return false;
  }
  if (f.picks.rate) {
    return stream.chance(*f.picks.rate, key);
  }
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

// An entry of a kind that picks frames by register looks at the frame's
// register first; one that picks deliveries takes any.
template <class Fault>
bool matches(Fault& f, int reg, Cycles now, const RandomStream& stream, std::uint64_t key) {
  if constexpr (requires { f.reg; }) {
    if (f.reg != -1 && f.reg != reg) {
      return false;
    }
  }
  return picks(f, now, stream, key);
}

template <class Fault>
std::vector<RandomStream> streamsFor(const std::vector<Fault>& faults, std::uint64_t seed,
                                     std::string_view name) {
  std::vector<RandomStream> out;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    out.emplace_back(seed, std::string(name) + "/" + std::to_string(i));
  }
  return out;
}

template <class Fault>
void checkRates(const std::vector<Fault>& faults) {
  for (const Fault& f : faults) {
    if constexpr (requires { f.picks.rate; }) {
      if (f.picks.rate && !(*f.picks.rate >= 0.0 && *f.picks.rate <= 1.0)) {
        throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
      }
    } else if (!(f.rate >= 0.0 && f.rate <= 1.0)) {
      throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
    }
  }
}

void dropTail(std::vector<std::uint8_t>& bytes, unsigned drop) {
  bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), drop));
}

// Calls `strike` with each entry of the kind of `Fault`s that picks this
// frame of register `reg` (a delivery: any) at `now`, in their order; every
// entry is asked, so entries combine.
template <class Fault, class Strike>
void eachPicking(ModuleConfig& config, const std::array<std::vector<RandomStream>, kFaultKindCount>& streams,
                 int reg, Cycles now, std::uint64_t key, const Strike& strike) {
  constexpr std::size_t kind = faultKindIndex<Fault>();
  std::vector<Fault>& entries = config.*std::get<kind>(kFaultKinds).member;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (matches(entries[i], reg, now, streams[kind][i], key)) {
      strike(entries[i]);
    }
  }
}

}  // namespace

void RadioModule::setUpFaults(std::uint64_t seed) {
  // Only these draw on a frame's key (directly, or through its answer's
  // characters); without them no frame needs one.
  framesKeyed_ = !config_.answerDelay.fixed();
  forEachFaultKind([&](auto i) {
    constexpr const auto& kind = std::get<i>(kFaultKinds);
    const auto& entries = config_.*kind.member;
    if constexpr (kind.picks != FaultPicks::Times) {
      checkRates(entries);
      faultStreams_[i] = streamsFor(entries, seed, kind.stream);
    }
    if constexpr (kind.picks == FaultPicks::FramesByRegister) {
      framesKeyed_ = framesKeyed_ || anyRate(entries);
    } else if constexpr (kind.picks == FaultPicks::Characters) {
      framesKeyed_ = framesKeyed_ || !entries.empty();
    }
  });
}

std::uint64_t RadioModule::frameKey(int value) {
  if (!framesKeyed_) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(frame_.data()), frame_.size());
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

std::optional<std::uint8_t> RadioModule::leadFault(int reg, Cycles now, std::uint64_t key) {
  bool refused = false;
  eachPicking<RefuseFault>(config_, faultStreams_, reg, now, key,
                           [&](const RefuseFault&) { refused = true; });
  std::optional<std::uint8_t> lead;
  eachPicking<AnswerByteFault>(config_, faultStreams_, reg, now, key, [&](const AnswerByteFault& a) {
    if (!lead) {
      lead = a.byte;
    }
  });
  if (refused) {
    lead = kNack;
  }
  return lead;
}

std::vector<std::uint8_t> RadioModule::answerFaults(std::vector<std::uint8_t>& bytes, int reg, Cycles now,
                                                    std::uint64_t key) {
  eachPicking<ExtraAnswerBytesFault>(
      config_, faultStreams_, reg, now, key,
      [&](const ExtraAnswerBytesFault& x) { bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end()); });
  eachPicking<MissingAnswerBytesFault>(config_, faultStreams_, reg, now, key,
                                       [&](const MissingAnswerBytesFault& m) { dropTail(bytes, m.drop); });
  std::vector<std::uint8_t> stray;
  eachPicking<StrayBytesFault>(config_, faultStreams_, reg, now, key, [&](const StrayBytesFault& x) {
    stray.insert(stray.end(), x.bytes.begin(), x.bytes.end());
  });
  return stray;
}

void RadioModule::deliveryFaults(std::vector<std::uint8_t>& bytes, Cycles now, std::uint64_t key) {
  eachPicking<ExtraPacketBytesFault>(
      config_, faultStreams_, -1, now, key,
      [&](const ExtraPacketBytesFault& x) { bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end()); });
  eachPicking<MissingPacketBytesFault>(config_, faultStreams_, -1, now, key,
                                       [&](const MissingPacketBytesFault& m) { dropTail(bytes, m.drop); });
}

std::optional<LineFaultKind> RadioModule::randomLineFault(Cycles start, std::uint64_t key) const {
  // Every random entry draws for every character, so that none of them
  // depends on whether another one struck; the first that strikes counts.
  const std::vector<RandomStream>& streams = faultStreams_[faultKindIndex<RandomLineFault>()];
  std::optional<LineFaultKind> kind;
  for (std::size_t i = 0; i < config_.randomLineFaults.size(); ++i) {
    const RandomLineFault& r = config_.randomLineFaults[i];
    if (start >= r.from && streams[i].chance(r.rate, key) && !kind) {
      kind = r.kind;
    }
  }
  return kind;
}

}  // namespace tw::board
