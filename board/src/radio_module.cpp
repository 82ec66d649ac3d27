#include "tw/board/radio_module.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace tw::board {

namespace {

// Starts out as Malformed, so parseBody() only has to fill it in on success.
struct ParsedFrame {
  FrameKind kind = FrameKind::Malformed;
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
};

// One register or value field at `pos`: a plain byte below 0x80, or the
// escape byte and the low seven bits.
std::optional<std::uint8_t> takeField(std::span<const std::uint8_t> body, std::size_t& pos) {
  if (pos >= body.size()) {
    return std::nullopt;
  }
  const std::uint8_t b = body[pos++];
  if (b < 0x80) {
    return b;
  }
  // An escape as the last byte, or followed by a byte of 0x80 or more, is no field. FE 05 gives
  // 0x85. The position may have moved on failure, so callers must not go on from it.
  if (b != kEscape || pos >= body.size() || body[pos] >= 0x80) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(body[pos++] + 0x80);
}

// A read body is the read command byte and a field; a write body two fields.
// No body reads both ways: a write's first field cannot be FE FE.
ParsedFrame parseBody(std::span<const std::uint8_t> body) {
  ParsedFrame f;
  // A leading escape is tried as a read first, and the field must use up the whole body. FE 12
  // reads register 0x12. FE 05 07 leaves a byte over, so it falls through and parses as a write of
  // 7 to register 0x85.
  if (!body.empty() && body[0] == kEscape) {
    std::size_t pos = 1;
    const auto reg = takeField(body, pos);
    if (reg && pos == body.size()) {
      f.kind = FrameKind::Read;
      f.reg = *reg;
      return f;
    }
  }
  std::size_t pos = 0;
  const auto reg = takeField(body, pos);
  const auto value = reg ? takeField(body, pos) : std::nullopt;
  if (reg && value && pos == body.size()) {
    f.kind = FrameKind::Write;
    f.reg = *reg;
    f.value = *value;
  }
  return f;
}

// A fault entry picks a frame (or a delivery) at or after its `from`: with a
// rate by chance, keyed on that frame; otherwise while its count lasts.
template <class Fault>
bool picks(Fault& f, Cycles now, const RandomStream& stream, std::uint64_t key) {
  // Frames before the start time neither draw nor use up the count.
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

// A register of -1 in the fault matches every frame. The register is tested first, so a frame for
// another one does not use up the fault's count. Malformed frames come with -1 themselves and so
// meet only faults without a register.
template <class Fault>
bool matches(Fault& f, int reg, Cycles now, const RandomStream& stream, std::uint64_t key) {
  return (f.reg == -1 || f.reg == reg) && picks(f, now, stream, key);
}

// Each entry gets its own stream, named by its place in the list. Appending an entry leaves the
// draws of the earlier ones as they were; inserting one shifts the names of those behind it.
template <class Fault>
std::vector<RandomStream> streamsFor(const std::vector<Fault>& faults, std::uint64_t seed,
                                     const std::string& name) {
  std::vector<RandomStream> out;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    out.emplace_back(seed, name + "/" + std::to_string(i));
  }
  return out;
}

template <class Fault>
void checkRates(const std::vector<Fault>& faults) {
  for (const Fault& f : faults) {
    // Fault types with a picks member may have no rate at all; the others carry a plain rate. The
    // negated comparison also rejects NaN.
    if constexpr (requires { f.picks.rate; }) {
      if (f.picks.rate && !(*f.picks.rate >= 0.0 && *f.picks.rate <= 1.0)) {
        throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
      }
    } else if (!(f.rate >= 0.0 && f.rate <= 1.0)) {
      throw std::invalid_argument("radio module: a fault's rate must lie between 0 and 1");
    }
  }
}

Cycles draw(const TimeRange& r, const RandomStream& stream, std::uint64_t key) {
  return r.fixed() ? r.min : stream.between(r.min, r.max, key);
}

// What a chunk's characters are keyed on, by kind, so that an answer and a
// packet never share keys.
std::uint64_t chunkKey(unsigned kind, std::uint64_t key) { return combineKey(kind + 1, key); }

// Why a character could not be read: for one sent at a uniform rate that
// reads well at that rate, the mismatch of the two sides' rates.
std::string unreadable(const SerialChar& c, double bitCycles, double nominalBitCycles, double window) {
  if (!c.isUniform()) {
    return "character not understood (its bits' samples disagree)";
  }
  const DecodedChar own = decodeChar(c, c.uniformBit, window);
  if (!own.understood || own.framingError) {
    return "character not understood";
  }
  return "character not understood: " + describeRateMismatch({"the module's receiver", bitCycles},
                                                             {"the chip's transmitter", c.uniformBit},
                                                             nominalBitCycles);
}

void dropTail(std::vector<std::uint8_t>& bytes, unsigned drop) {
  // Dropping more bytes than there are leaves none; without the min() the unsigned subtraction
  // would wrap. sendNext() copes with an empty chunk.
  bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), drop));
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (const std::uint8_t b : bytes) {
    // Room for a space, two hex digits and the terminating zero.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", static_cast<unsigned>(b));
    s += buf;
  }
  return s;
}

}  // namespace

RadioModule::RadioModule(Wiring wiring, ModuleConfig config, std::uint64_t seed)
    : w_(wiring), config_(std::move(config)) {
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
  checkRates(config_.refusals);
  checkRates(config_.answerBytes);
  checkRates(config_.extraAnswerBytes);
  checkRates(config_.strayBytes);
  checkRates(config_.missingAnswerBytes);
  checkRates(config_.extraPacketBytes);
  checkRates(config_.missingPacketBytes);
  checkRates(config_.randomLineFaults);
  // Drawn once for the run: a module's crystal is off by what it is off.
  const double error = e.min == e.max ? e.min : RandomStream(seed, "baud_error").betweenReal(e.min, e.max, 0);
  bitCycles_ = config_.bitCycles / (1.0 + error);
  streams_.refusals = streamsFor(config_.refusals, seed, "refusals");
  streams_.answerBytes = streamsFor(config_.answerBytes, seed, "answer_bytes");
  streams_.extraAnswerBytes = streamsFor(config_.extraAnswerBytes, seed, "extra_answer_bytes");
  streams_.strayBytes = streamsFor(config_.strayBytes, seed, "stray_bytes");
  streams_.missingAnswerBytes = streamsFor(config_.missingAnswerBytes, seed, "missing_answer_bytes");
  streams_.extraPacketBytes = streamsFor(config_.extraPacketBytes, seed, "extra_packet_bytes");
  streams_.missingPacketBytes = streamsFor(config_.missingPacketBytes, seed, "missing_packet_bytes");
  streams_.lineFaults = streamsFor(config_.randomLineFaults, seed, "line_faults");
  streams_.answerDelay = RandomStream(seed, "answer_delay");
  streams_.packetDelay = RandomStream(seed, "packet_delay");
  streams_.cmdPinReaction = RandomStream(seed, "cmd_pin_reaction");
  // Only these draw on a frame's key (directly, or through its answer's
  // characters); without them no frame needs one.
  framesKeyed_ = anyRate(config_.refusals) || anyRate(config_.answerBytes) ||
                 anyRate(config_.extraAnswerBytes) || anyRate(config_.strayBytes) ||
                 anyRate(config_.missingAnswerBytes) || !config_.answerDelay.fixed() ||
                 !config_.randomLineFaults.empty();
  for (const auto& [r, v] : config_.registers) {
    regs_[r] = v;
  }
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
    if (awaitingCmdPin_ && !lowerScheduled_) {
      lowerAfterPacket();
    }
  });

  // Only the next of the scenario's packets waits in the scheduler, in the
  // place among events of its time it would have had if all were scheduled
  // here: a long run's heap stays small.
  for (const PacketArrival& p : config_.packets) {
    checkPacket(p.at, p.bytes);
  }
  packetOrder_.resize(config_.packets.size());
  for (std::size_t i = 0; i < packetOrder_.size(); ++i) {
    packetOrder_[i] = i;
  }
  std::stable_sort(packetOrder_.begin(), packetOrder_.end(), [this](std::size_t a, std::size_t b) {
    return config_.packets[a].at < config_.packets[b].at;
  });
  packetPlaces_ = w_.sched.reserve(packetOrder_.size());
  scheduleNextPacket();
  for (std::size_t i = 0; i < config_.unsolicited.size(); ++i) {
    const UnsolicitedBurst& u = config_.unsolicited[i];
    w_.sched.at(std::max(u.at, w_.sched.now()), [this, bytes = u.bytes, i] {
      enqueue({ChunkKind::Unsolicited, bytes, chunkKey(2, i)});
    });
  }
  for (std::size_t i = 0; i < config_.lineFaults.size(); ++i) {
    const LineFault& f = config_.lineFaults[i];
    w_.sched.at(std::max(f.at, w_.sched.now()), [this, f, i] { lineFaultAt(f, i); });
  }
}

RadioModule::~RadioModule() = default;

// An arrival at exactly the current time is still accepted.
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
    // The place is offset by the configured index, not the sorted one, because places were
    // reserved in the order of the configuration.
    w_.sched.callReserved<&RadioModule::packetArrives>(config_.packets[i].at, packetPlaces_ + i, this);
  }
}

void RadioModule::packetArrives() {
  waiting_.push_back(config_.packets[packetOrder_[nextPacket_]].bytes);
  // Must advance before scheduleNextPacket(), which would otherwise schedule the same packet
  // again.
  ++nextPacket_;
  updateStatusBit();
  scheduleNextPacket();
}

// For packets added during a run: each gets its own event and takes no part in the sorted order of
// the configured ones.
void RadioModule::schedulePacket(Cycles at, std::vector<std::uint8_t> bytes) {
  checkPacket(at, bytes);
  w_.sched.at(at, [this, b = std::move(bytes)]() mutable {
    waiting_.push_back(std::move(b));
    updateStatusBit();
  });
}

void RadioModule::setReg(std::uint8_t r, std::uint8_t v) {
  regs_[r] = v;
  // A write to the status register cannot change the packet bit, which is set again from the queue
  // here.
  updateStatusBit();
}

// ---- Receiver ----

void RadioModule::onCharacter(const SerialChar& c) {
  const DecodedChar d = decodeChar(c, bitCycles_, config_.sampleWindow);
  if (!d.understood || d.framingError) {
    char text[96];
    std::snprintf(text, sizeof text, "Tx_1: %s (read as 0x%02X)",
                  d.understood ? "framing error, stop bit low" : "character not understood",
                  static_cast<unsigned>(d.value));
    lineError(text);
    violation(d.understood ? "Tx_1: framing error, stop bit low"
                           : "Tx_1: " + unreadable(c, bitCycles_, config_.bitCycles, config_.sampleWindow),
              {d.value});
    // The frame cannot be trusted any more; what follows of it is skipped.
    if (state_ != ParseState::Idle) {
      counters_.skippedBytes += frame_.size();
      resetFrame();
    }
  }
  if (w_.cmdPin.level()) {
    char text[64];
    std::snprintf(text, sizeof text, "Tx_1: byte 0x%02X sent while Cmd_pin was high",
                  static_cast<unsigned>(d.value));
    violation(text, {d.value});
    if (d.understood && !d.framingError) {
      ++counters_.ignoredBytes;
    }
    return;
  }
  if (d.understood && !d.framingError) {
    onByte(d.value, c.start);
  }
}

void RadioModule::onByte(std::uint8_t b, Cycles start) {
  switch (state_) {
    case ParseState::Idle:
      if (b == kFrameHeader) {
        startFrame(start);
      } else {
        ++counters_.skippedBytes;
      }
      return;
    case ParseState::Length:
    case ParseState::Body:
      if (b == kFrameHeader) {
        // 0xFF only ever starts a frame: the one under way was cut short.
        malformed();
        // The NACK for the cut frame may just have raised CmdResp. startFrame() looks up the level
        // at the header's start, so the new frame is not blamed for that rise.
        startFrame(start);
        return;
      }
      frame_.push_back(b);
      if (state_ == ParseState::Length) {
        // The shortest body is the read command and a plain field, 2 bytes; the longest is two
        // escaped fields, 4 bytes.
        if (b < 2 || b > 4) {
          malformed();
          return;
        }
        bodyLength_ = b;
        state_ = ParseState::Body;
        return;
      }
      // Refused at once, without waiting for the full length. The rest of the frame then arrives
      // in Idle and is counted as skipped.
      if (b >= 0x80 && b != kEscape) {
        malformed();
        return;
      }
      // Header and length byte are in the frame as well: with a length of 2 it is complete at 4
      // bytes.
      if (frame_.size() == 2 + bodyLength_) {
        frameDone();
      }
      return;
  }
}

void RadioModule::startFrame(Cycles start) {
  frame_.assign(1, kFrameHeader);
  state_ = ParseState::Length;
  // An empty reason means the frame started properly. The reason is fixed here, since the state it
  // describes may have changed by the time the frame ends.
  if (!cmdRespAt(start)) {
    busyStart_.clear();
  } else if (answersOwed_ > 0) {
    busyStart_ = "before the answer to the previous frame was out";
  } else if (awaitingCmdPin_) {
    busyStart_ = "while a delivered packet waited for Cmd_pin";
  } else {
    // Reached when CmdResp was high at the start bit but its cause has gone since, during the
    // header character.
    busyStart_ = "before CmdResp fell";
  }
}

void RadioModule::releaseDelivery() {
  if (deliveryHeld_ && answersOwed_ == 0 && state_ == ParseState::Idle) {
    deliveryHeld_ = false;
    // From the event loop, not from inside the transmitter's or the
    // receiver's own work.
    w_.sched.call<&RadioModule::startDelivery>(w_.sched.now(), this);
  }
}

void RadioModule::resetFrame() {
  if (!busyStart_.empty()) {
    violation("Tx_1: frame " + hexBytes(frame_) + " started while CmdResp was high (" + busyStart_ + ")",
              frame_);
    busyStart_.clear();
  }
  frame_.clear();
  bodyLength_ = 0;
  state_ = ParseState::Idle;
  releaseDelivery();
}

void RadioModule::malformed() {
  ++counters_.malformed;
  ++counters_.refusals;
  // The third byte is the first of the body, and an escape there may have been meant as a read, so
  // the NACK gets the three bytes of a read answer. A bad length byte leaves only two bytes and
  // gets the short NACK.
  const bool readSized = frame_.size() > 2 && frame_[2] == kEscape;
  w_.events.emit({w_.sched.now(), ev::Frame{frame_, FrameKind::Malformed, std::nullopt, std::nullopt}});
  // Hashes the frame, so it has to come before resetFrame() clears it.
  const std::uint64_t key = frameKey(-1);
  resetFrame();
  answer(readSized ? std::vector<std::uint8_t>{kNack, 0x00, 0x00} : std::vector<std::uint8_t>{kNack}, -1,
         key);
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

void RadioModule::frameDone() {
  const Cycles now = w_.sched.now();
  const ParsedFrame f = parseBody(std::span<const std::uint8_t>(frame_).subspan(2));
  if (f.kind == FrameKind::Malformed) {
    malformed();
    return;
  }
  ++counters_.frames;
  const int reg = f.reg;
  const std::uint64_t key = frameKey(f.kind == FrameKind::Read ? regs_[f.reg] : -1);

  bool refused = false;
  for (std::size_t i = 0; i < config_.refusals.size(); ++i) {
    refused = matches(config_.refusals[i], reg, now, streams_.refusals[i], key) || refused;
  }
  std::optional<std::uint8_t> lead;
  for (std::size_t i = 0; i < config_.answerBytes.size(); ++i) {
    AnswerByteFault& a = config_.answerBytes[i];
    if (matches(a, reg, now, streams_.answerBytes[i], key) && !lead) {
      lead = a.byte;
    }
  }
  if (refused) {
    lead = kNack;
  }
  if (lead == kNack) {
    ++counters_.refusals;
  }

  bool deliver = false;
  // The answer's bytes take over the storage of an answer sent before.
  std::vector<std::uint8_t> reply = std::move(spareBytes_);
  reply.clear();
  if (f.kind == FrameKind::Write) {
    if (!lead) {
      setReg(f.reg, f.value);
      ++writesCarriedOut_[f.reg];
      deliver = f.reg == kDeliverReg && f.value == kDeliverValue;
    }
    reply.push_back(lead.value_or(kAck));
  } else {
    reply.insert(reply.end(), {lead.value_or(kAck), f.reg, regs_[f.reg]});
  }

  // The event borrows the frame's bytes and gives them back.
  Event e{now,
          ev::Frame{std::move(frame_), f.kind, f.reg, f.kind == FrameKind::Write ? f.value : regs_[f.reg]}};
  w_.events.emit(e);
  frame_ = std::move(std::get<ev::Frame>(e.body).bytes);
  resetFrame();

  answer(std::move(reply), reg, key);
  // One delivery at a time; a repeated request while one is under way only
  // gets its ACK.
  if (deliver && !waiting_.empty() && !deliveryPending_) {
    deliveryPending_ = true;
    // Its answer goes out first, however long that takes.
    const Cycles at =
        std::max(now + draw(config_.packetDelay, streams_.packetDelay, deliveries_), lastAnswerAt_);
    w_.sched.call<&RadioModule::startDelivery>(at, this);
  }
}

void RadioModule::violation(std::string what, std::vector<std::uint8_t> bytes) {
  ++counters_.violations;
  w_.events.emit(violationEvent(w_.sched.now(), std::move(what), std::move(bytes)));
}

void RadioModule::lineError(const std::string& what) {
  ++counters_.lineErrors;
  w_.events.emit({w_.sched.now(), ev::LineError{what, std::nullopt}});
}

// ---- Answers and packets ----

void RadioModule::answer(std::vector<std::uint8_t> bytes, int reg, std::uint64_t key) {
  const Cycles now = w_.sched.now();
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
  ++answersOwed_;
  updateCmdResp();
  // A module answers its frames in order: a short delay drawn after a long
  // one waits for it.
  const Cycles at = std::max(now + draw(config_.answerDelay, streams_.answerDelay, key), lastAnswerAt_);
  lastAnswerAt_ = at;
  // Their times never fall, so they fire in the order they were owed.
  dueAnswers_.push_back({{ChunkKind::Answer, std::move(bytes), chunkKey(0, key)}, std::move(stray)});
  w_.sched.call<&RadioModule::answerDue>(at, this);
}

void RadioModule::answerDue() {
  DueAnswer d = std::move(dueAnswers_.front());
  dueAnswers_.pop_front();
  if (!d.stray.empty()) {
    enqueue({ChunkKind::Stray, std::move(d.stray), chunkKey(4, d.answer.key)});
  }
  enqueue(std::move(d.answer));
}

void RadioModule::startDelivery() {
  // One thing at a time on the link: while a frame comes in or its answer is
  // owed, CmdResp high belongs to that answer, and a packet announced
  // meanwhile could not be told from it. The delivery waits until both are
  // over (releaseDelivery).
  if (answersOwed_ > 0 || state_ != ParseState::Idle) {
    deliveryHeld_ = true;
    return;
  }
  std::vector<std::uint8_t> bytes = waiting_.front();
  const Cycles now = w_.sched.now();
  const std::uint64_t key = deliveries_++;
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
  enqueue({ChunkKind::Packet, std::move(bytes), chunkKey(1, key)});
}

void RadioModule::lowerAfterPacket() {
  lowerScheduled_ = true;
  w_.sched.callAfter<&RadioModule::lowerCmdResp>(
      draw(config_.cmdPinReaction, streams_.cmdPinReaction, counters_.packetsDelivered), this);
}

void RadioModule::lowerCmdResp() {
  lowerScheduled_ = false;
  awaitingCmdPin_ = false;
  // CmdResp falls only if no answer is owed; otherwise it stays high until that answer is out.
  updateCmdResp();
}

void RadioModule::lineFaultAt(const LineFault& f, std::size_t index) {
  // Queued before enqueue(), which may build the character at once and takes the fault from this
  // list. On a busy line the fault strikes the next character built, since the current one is
  // already made.
  pendingLineFaults_.push_back(f);
  if (!txBusy_ && txQueue_.empty()) {
    enqueue({ChunkKind::LoneCharacter, {f.byte}, chunkKey(3, index)});
  }
}

// ---- Transmitter ----

void RadioModule::enqueue(Chunk chunk) {
  txQueue_.push_back(std::move(chunk));
  if (!txBusy_) {
    sendNext();
  }
}

void RadioModule::sendNext() {
  for (;;) {
    if (!txBusy_) {
      if (txQueue_.empty()) {
        return;
      }
      current_ = std::move(txQueue_.front());
      txQueue_.pop_front();
      txIndex_ = 0;
      txBusy_ = true;
    }
    if (txIndex_ == current_.bytes.size()) {
      txBusy_ = false;
      finishChunk(current_);
      continue;
    }
    // One character is on the line at a time: it waits here until its end.
    // Only random line faults draw on a character's key.
    const std::uint64_t key = config_.randomLineFaults.empty() ? 0 : combineKey(current_.key, txIndex_);
    makeChar(txChar_, w_.sched.now(), current_.bytes[txIndex_], key);
    w_.rx1.begin(txChar_.start);
    w_.sched.call<&RadioModule::charSent>(txChar_.end, this);
    return;
  }
}

void RadioModule::charSent() {
  // Handed over before sendNext(), which overwrites it with the next character.
  w_.rx1.send(txChar_);
  ++txIndex_;
  sendNext();
}

void RadioModule::makeChar(SerialChar& c, Cycles start, std::uint8_t value, std::uint64_t key) {
  const double bit = bitCycles_;
  // Every random entry draws for every character, so that none of them
  // depends on whether another one struck; the first that strikes counts.
  std::optional<LineFaultKind> kind;
  for (std::size_t i = 0; i < config_.randomLineFaults.size(); ++i) {
    const RandomLineFault& r = config_.randomLineFaults[i];
    if (start >= r.from && streams_.lineFaults[i].chance(r.rate, key) && !kind) {
      kind = r.kind;
    }
  }
  if (!pendingLineFaults_.empty()) {
    kind = pendingLineFaults_.front().kind;
    pendingLineFaults_.pop_front();
  }
  if (!kind) {
    c.setUniform(start, bit, value, 8, 1);
    return;
  }
  if (*kind == LineFaultKind::Framing) {
    // A ninth bit of 0 where the stop bit belongs, and no stop bit.
    c.setUniform(start, bit, value, 9, 0);
    return;
  }
  // Inverts the first data bit for a sixteenth of a bit around its centre:
  // only the middle one of a receiver's three samples sees it.
  c.setUniform(start, bit, value, 8, 1);
  const bool level = (value & 1U) != 0;
  const auto from = start + static_cast<Cycles>(1.5 * bit - bit / 32.0);
  const auto to = start + static_cast<Cycles>(1.5 * bit + bit / 32.0);
  c.edges().emplace_back(from, !level);
  c.edges().emplace_back(to, level);
  std::sort(c.edges().begin(), c.edges().end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

void RadioModule::finishChunk(Chunk& chunk) {
  const Cycles now = w_.sched.now();
  // The chunk is done with: its bytes go to the event.
  switch (chunk.kind) {
    case ChunkKind::Answer: {
      Event e{now, ev::Answer{std::move(chunk.bytes)}};
      w_.events.emit(e);
      spareBytes_ = std::move(std::get<ev::Answer>(e.body).bytes);
      --answersOwed_;
      updateCmdResp();
      releaseDelivery();
      return;
    }
    case ChunkKind::Packet:
      waiting_.pop_front();
      ++counters_.packetsDelivered;
      deliveryPending_ = false;
      updateStatusBit();
      w_.events.emit({now, ev::Packet{std::move(chunk.bytes)}});
      awaitingCmdPin_ = true;
      updateCmdResp();
      if (w_.cmdPin.level()) {
        lowerAfterPacket();
      }
      return;
    case ChunkKind::Unsolicited:
      w_.events.emit({now, ev::Unsolicited{std::move(chunk.bytes), false}});
      return;
    case ChunkKind::LoneCharacter:
      w_.events.emit({now, ev::Unsolicited{std::move(chunk.bytes), true}});
      return;
    case ChunkKind::Stray:
      w_.events.emit({now, ev::Unsolicited{std::move(chunk.bytes), false, true}});
      return;
  }
}

// The bit follows from the queue alone, so this must run after every change to the queue or to the
// status register.
void RadioModule::updateStatusBit() {
  const auto rest = static_cast<std::uint8_t>(regs_[kStatusReg] & ~kPacketWaitingBit);
  regs_[kStatusReg] = waiting_.empty() ? rest : static_cast<std::uint8_t>(rest | kPacketWaitingBit);
}

void RadioModule::updateCmdResp() {
  const bool level = answersOwed_ > 0 || awaitingCmdPin_;
  // Recording only real changes keeps the stored levels alternating, which cmdRespAt() needs to
  // infer the level before the oldest one.
  if (level == w_.cmdResp.level()) {
    return;
  }
  respChanges_.emplace_back(w_.sched.now(), level);
  if (respChanges_.size() > 8) {
    respChanges_.pop_front();
  }
  w_.cmdResp.set(level, w_.sched.now());
}

// Searches from the newest change back to the first at or before the time. If the only change is a
// rise at 900, a query for 850 finds none and returns the opposite of that rise, low.
bool RadioModule::cmdRespAt(Cycles t) const {
  for (auto it = respChanges_.rbegin(); it != respChanges_.rend(); ++it) {
    if (it->first <= t) {
      return it->second;
    }
  }
  // Older than the changes kept: a character lasts far less than eight
  // changes of CmdResp can take.
  return respChanges_.empty() ? w_.cmdResp.level() : !respChanges_.front().second;
}

}  // namespace tw::board
