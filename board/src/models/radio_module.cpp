// The radio module as a whole: its settings, lines, timed events, registers and arriving packets.
#include "tw/board/radio_module.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tw::board {

RadioModule::RadioModule(Wiring wiring, ModuleConfig config, std::uint64_t seed)
    : w_(wiring), config_(std::move(config)) {
  // Written as a negated comparison so that NaN is refused too; a test for `<= 0.0` would let it
  // through. The two other checks on real numbers below have the same form.
  if (!(config_.bitCycles > 0.0)) {
    throw std::invalid_argument("radio module: bit time must be positive");
  }
  if (!(config_.sampleWindow > 0.0 && config_.sampleWindow < 0.5)) {
    throw std::invalid_argument("radio module: sample window must lie between 0 and 0.5 bit");
  }
  for (const TimeRange* r : {&config_.answerDelay, &config_.packetDelay, &config_.cmdPinReaction}) {
    if (r->min > r->max) {
      throw std::invalid_argument("radio module: a time range's minimum lies above its maximum");
    }
  }
  const RateError& e = config_.baudError;
  if (!(e.min <= e.max && e.min > -0.5 && e.max < 0.5)) {
    throw std::invalid_argument("radio module: the bit rate error must be a range within (-50 %, 50 %)");
  }
  setUpFaults(seed);
  // Drawn once for the run: a module's crystal is off by what it is off.
  const double error = e.min == e.max ? e.min : RandomStream(seed, "baud_error").betweenReal(e.min, e.max, 0);
  // The stream above is a temporary, so its one draw is counted by hand for randomDraws. With
  // equal bounds nothing is drawn.
  powerUpDraws_ = e.min == e.max ? 0 : 1;
  // A positive error means a faster module with shorter bits: at 0.02, a nominal 1000 cycles
  // become about 980.4. The range check above keeps the divisor between 0.5 and 1.5.
  bitCycles_ = config_.bitCycles / (1.0 + error);
  streams_.answerDelay = RandomStream(seed, "answer_delay");
  streams_.packetDelay = RandomStream(seed, "packet_delay");
  streams_.cmdPinReaction = RandomStream(seed, "cmd_pin_reaction");
  for (const auto& [r, v] : config_.registers) {
    regs_[r] = v;
  }
  // The configured values may include the status register, so its packet bit is set right from
  // waiting_ once they are in.
  updateStatusBit();

  w_.tx1.listen([this](const SerialChar& c) { onCharacter(c); });
  w_.cmdPin.listen([this](bool level, Cycles /*t*/) {
    if (!level) {
      return;
    }
    // Cmd_pin high ends the command mode: a frame under way is abandoned.
    if (state_ != ParseState::Idle) {
      counters_.skippedBytes += frame_.size();
      resetFrame();
    }
    // Without the second condition, another rise of the pin while the lowering is already
    // scheduled would schedule it twice.
    if (awaitingCmdPin_ && !lowerScheduled_) {
      lowerAfterPacket();
    }
  });

  // Only the next of the scenario's packets waits in the scheduler, in the
  // place among events of its time it would have had if all were scheduled
  // here: a long run's heap stays small.
  for (const PacketArrival& p : config_.packets) {
    // All packets are checked up front, because packetArrives takes them unchecked in the middle
    // of a run.
    checkPacket(p.at, p.bytes);
  }
  packetOrder_.resize(config_.packets.size());
  for (std::size_t i = 0; i < packetOrder_.size(); ++i) {
    packetOrder_[i] = i;
  }
  // Sorts indices and leaves the configuration alone. Arrivals at 50, 20 and 20 give the order 1,
  // 2, 0: the stable sort keeps packets of equal time in their configured order, which agrees with
  // their reserved places.
  std::stable_sort(packetOrder_.begin(), packetOrder_.end(), [this](std::size_t a, std::size_t b) {
    return config_.packets[a].at < config_.packets[b].at;
  });
  // Reserved before the bursts and line faults are scheduled, so a packet keeps its place ahead of
  // those that fall at the same time.
  packetPlaces_ = w_.sched.reserve(packetOrder_.size());
  scheduleNextPacket();
  for (std::size_t i = 0; i < config_.unsolicited.size(); ++i) {
    const UnsolicitedBurst& u = config_.unsolicited[i];
    // A burst dated in the past is sent now, whereas checkPacket refuses such a packet.
    w_.sched.at(std::max(u.at, w_.sched.now()), [this, bytes = u.bytes, i] {
      enqueue({ChunkKind::Unsolicited, bytes, chunkKey(ChunkKind::Unsolicited, i)});
    });
  }
  for (std::size_t i = 0; i < config_.lineFaults.size(); ++i) {
    const LineFault& f = config_.lineFaults[i];
    w_.sched.at(std::max(f.at, w_.sched.now()), [this, f, i] { lineFaultAt(f, i); });
  }
}

RadioModule::~RadioModule() = default;

std::uint64_t RadioModule::randomDraws() const {
  std::uint64_t n = powerUpDraws_ + streams_.answerDelay.draws() + streams_.packetDelay.draws() +
                    streams_.cmdPinReaction.draws();
  for (const auto& streams : faultStreams_) {
    for (const RandomStream& s : streams) {
      n += s.draws();
    }
  }
  return n;
}

void RadioModule::checkPacket(Cycles at, const std::vector<std::uint8_t>& bytes) const {
  if (bytes.size() != kPacketSize) {
    throw std::invalid_argument("radio module: a packet has " + std::to_string(kPacketSize) + " bytes, not " +
                                std::to_string(bytes.size()));
  }
  if (at < w_.sched.now()) {
    throw std::invalid_argument("radio module: packet arrival lies in the past");
  }
}

void RadioModule::scheduleNextPacket() {
  if (nextPacket_ < packetOrder_.size()) {
    const std::size_t i = packetOrder_[nextPacket_];
    // The place is counted from the configured index i, not from the position in time order.
    w_.sched.callReserved<&RadioModule::packetArrives>(config_.packets[i].at, packetPlaces_ + i, this);
  }
}

void RadioModule::packetArrives() {
  waiting_.push_back(config_.packets[packetOrder_[nextPacket_]].bytes);
  // Must advance before scheduleNextPacket, which would otherwise schedule the same packet again.
  ++nextPacket_;
  updateStatusBit();
  scheduleNextPacket();
}

void RadioModule::schedulePacket(Cycles at, std::vector<std::uint8_t> bytes) {
  checkPacket(at, bytes);
  // The lambda is mutable so that the bytes can be moved out of it; the event runs once.
  w_.sched.at(at, [this, b = std::move(bytes)]() mutable {
    waiting_.push_back(std::move(b));
    updateStatusBit();
  });
}

// Writing the status register cannot forge or hide a waiting packet, since its packet bit is
// worked out again straight after.
void RadioModule::setReg(std::uint8_t r, std::uint8_t v) {
  regs_[r] = v;
  updateStatusBit();
}

// The packet bit follows waiting_ and nothing else, so this has to run after every change to the
// queue or to the status register. The other bits pass through unchanged.
void RadioModule::updateStatusBit() {
  const auto rest = static_cast<std::uint8_t>(regs_[kStatusReg] & ~kPacketWaitingBit);
  regs_[kStatusReg] = waiting_.empty() ? rest : static_cast<std::uint8_t>(rest | kPacketWaitingBit);
}

void RadioModule::violation(std::string what, std::vector<std::uint8_t> bytes) {
  ++counters_.violations;
  w_.events.emit(violationEvent(w_.sched.now(), std::move(what), std::move(bytes)));
}

void RadioModule::lineError(const std::string& what) {
  ++counters_.lineErrors;
  w_.events.emit({w_.sched.now(), ev::LineError{what, std::nullopt}});
}

}  // namespace tw::board
