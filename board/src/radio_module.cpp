#include "tw/board/radio_module.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tw::board {

namespace {

struct ParsedFrame {
  FrameKind kind = FrameKind::Malformed;
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
};

// One register or value field at `pos`: a plain byte below 0x80, or the
// escape byte and the low seven bits.
std::optional<std::uint8_t> takeField(const std::vector<std::uint8_t>& body, std::size_t& pos) {
  if (pos >= body.size()) {
    return std::nullopt;
  }
  const std::uint8_t b = body[pos++];
  if (b < 0x80) {
    return b;
  }
  if (b != kEscape || pos >= body.size() || body[pos] >= 0x80) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(body[pos++] + 0x80);
}

// A read body is the read command byte and a field; a write body two fields.
// No body reads both ways: a write's first field cannot be FE FE.
ParsedFrame parseBody(const std::vector<std::uint8_t>& body) {
  ParsedFrame f;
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

template <class Fault>
bool matches(Fault& f, int reg, Cycles now) {
  if (f.count == 0 || now < f.from || (f.reg != -1 && f.reg != reg)) {
    return false;
  }
  --f.count;
  return true;
}

template <class Fault>
bool due(Fault& f, Cycles now) {
  if (f.count == 0 || now < f.from) {
    return false;
  }
  --f.count;
  return true;
}

void dropTail(std::vector<std::uint8_t>& bytes, unsigned drop) {
  bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), drop));
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (const std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", static_cast<unsigned>(b));
    s += buf;
  }
  return s;
}

}  // namespace

RadioModule::RadioModule(Wiring wiring, const ModuleConfig& config) : w_(wiring), config_(config) {
  if (!(config_.bitCycles > 0.0)) {
    throw std::invalid_argument("radio module: bit time must be positive");
  }
  if (!(config_.sampleWindow > 0.0 && config_.sampleWindow < 0.5)) {
    throw std::invalid_argument("radio module: sample window must lie between 0 and 0.5 bit");
  }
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

  for (const PacketArrival& p : config_.packets) {
    schedulePacket(p.at, p.bytes);
  }
  for (const UnsolicitedBurst& u : config_.unsolicited) {
    w_.sched.at(std::max(u.at, w_.sched.now()), [this, bytes = u.bytes] {
      enqueue({ChunkKind::Unsolicited, bytes});
    });
  }
  for (const LineFault& f : config_.lineFaults) {
    w_.sched.at(std::max(f.at, w_.sched.now()), [this, f] { lineFaultAt(f); });
  }
}

RadioModule::~RadioModule() = default;

void RadioModule::schedulePacket(Cycles at, std::vector<std::uint8_t> bytes) {
  if (bytes.size() != kPacketSize) {
    throw std::invalid_argument("radio module: a packet has " + std::to_string(kPacketSize) + " bytes, not " +
                                std::to_string(bytes.size()));
  }
  if (at < w_.sched.now()) {
    throw std::invalid_argument("radio module: packet arrival lies in the past");
  }
  w_.sched.at(at, [this, b = std::move(bytes)]() mutable {
    waiting_.push_back(std::move(b));
    updateStatusBit();
  });
}

void RadioModule::setReg(std::uint8_t r, std::uint8_t v) {
  regs_[r] = v;
  updateStatusBit();
}

// ---- Receiver ----

void RadioModule::onCharacter(const SerialChar& c) {
  const DecodedChar d = decodeChar(c, config_.bitCycles, config_.sampleWindow);
  if (!d.understood || d.framingError) {
    char text[96];
    std::snprintf(text, sizeof text, "Tx_1: %s (read as 0x%02X)",
                  d.understood ? "framing error, stop bit low" : "character not understood",
                  static_cast<unsigned>(d.value));
    lineError(text);
    // The frame cannot be trusted any more; what follows of it is skipped.
    if (state_ != ParseState::Idle) {
      counters_.skippedBytes += frame_.size();
      resetFrame();
    }
    return;
  }
  if (w_.cmdPin.level()) {
    ++counters_.ignoredBytes;
    return;
  }
  onByte(d.value);
}

void RadioModule::onByte(std::uint8_t b) {
  switch (state_) {
    case ParseState::Idle:
      if (b == kFrameHeader) {
        frame_.assign(1, b);
        state_ = ParseState::Length;
      } else {
        ++counters_.skippedBytes;
      }
      return;
    case ParseState::Length:
    case ParseState::Body:
      if (b == kFrameHeader) {
        // 0xFF only ever starts a frame: the one under way was cut short.
        malformed();
        frame_.assign(1, b);
        state_ = ParseState::Length;
        return;
      }
      frame_.push_back(b);
      if (state_ == ParseState::Length) {
        if (b < 2 || b > 4) {
          malformed();
          return;
        }
        bodyLength_ = b;
        state_ = ParseState::Body;
        return;
      }
      if (b >= 0x80 && b != kEscape) {
        malformed();
        return;
      }
      if (frame_.size() == 2 + bodyLength_) {
        frameDone();
      }
      return;
  }
}

void RadioModule::resetFrame() {
  frame_.clear();
  bodyLength_ = 0;
  state_ = ParseState::Idle;
}

void RadioModule::malformed() {
  ++counters_.malformed;
  ++counters_.refusals;
  const bool readSized = frame_.size() > 2 && frame_[2] == kEscape;
  Event e;
  e.t = w_.sched.now();
  e.type = EventType::Frame;
  e.bytes = frame_;
  e.kind = FrameKind::Malformed;
  w_.events.emit(e);
  resetFrame();
  answer(readSized ? std::vector<std::uint8_t>{kNack, 0x00, 0x00} : std::vector<std::uint8_t>{kNack}, -1);
}

void RadioModule::frameDone() {
  const Cycles now = w_.sched.now();
  const ParsedFrame f = parseBody({frame_.begin() + 2, frame_.end()});
  if (f.kind == FrameKind::Malformed) {
    malformed();
    return;
  }
  ++counters_.frames;
  const int reg = f.reg;

  bool refused = false;
  for (RefuseFault& r : config_.refusals) {
    refused = matches(r, reg, now) || refused;
  }
  std::optional<std::uint8_t> lead;
  for (AnswerByteFault& a : config_.answerBytes) {
    if (matches(a, reg, now) && !lead) {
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
  std::vector<std::uint8_t> reply;
  if (f.kind == FrameKind::Write) {
    if (!lead) {
      setReg(f.reg, f.value);
      deliver = f.reg == kDeliverReg && f.value == kDeliverValue;
    }
    reply = {lead.value_or(kAck)};
  } else {
    reply = {lead.value_or(kAck), f.reg, regs_[f.reg]};
  }

  Event e;
  e.t = now;
  e.type = EventType::Frame;
  e.bytes = frame_;
  e.kind = f.kind;
  e.reg = reg;
  e.value = f.kind == FrameKind::Write ? f.value : regs_[f.reg];
  w_.events.emit(e);
  resetFrame();

  answer(std::move(reply), reg);
  // One delivery at a time; a repeated request while one is under way only
  // gets its ACK.
  if (deliver && !waiting_.empty() && !deliveryPending_) {
    deliveryPending_ = true;
    w_.sched.after(config_.packetDelay, [this] { startDelivery(); });
  }
}

void RadioModule::lineError(const std::string& what) {
  ++counters_.lineErrors;
  Event e;
  e.t = w_.sched.now();
  e.type = EventType::LineError;
  e.text = what;
  w_.events.emit(e);
}

// ---- Answers and packets ----

void RadioModule::answer(std::vector<std::uint8_t> bytes, int reg) {
  const Cycles now = w_.sched.now();
  for (ExtraAnswerBytesFault& x : config_.extraAnswerBytes) {
    if (matches(x, reg, now)) {
      bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end());
    }
  }
  for (MissingAnswerBytesFault& m : config_.missingAnswerBytes) {
    if (matches(m, reg, now)) {
      dropTail(bytes, m.drop);
    }
  }
  ++answersOwed_;
  updateCmdResp();
  w_.sched.after(config_.answerDelay, [this, b = std::move(bytes)] { enqueue({ChunkKind::Answer, b}); });
}

void RadioModule::startDelivery() {
  std::vector<std::uint8_t> bytes = waiting_.front();
  const Cycles now = w_.sched.now();
  for (ExtraPacketBytesFault& x : config_.extraPacketBytes) {
    if (due(x, now)) {
      bytes.insert(bytes.end(), x.bytes.begin(), x.bytes.end());
    }
  }
  for (MissingPacketBytesFault& m : config_.missingPacketBytes) {
    if (due(m, now)) {
      dropTail(bytes, m.drop);
    }
  }
  enqueue({ChunkKind::Packet, std::move(bytes)});
}

void RadioModule::lowerAfterPacket() {
  lowerScheduled_ = true;
  w_.sched.after(config_.cmdPinReaction, [this] {
    lowerScheduled_ = false;
    awaitingCmdPin_ = false;
    updateCmdResp();
  });
}

void RadioModule::lineFaultAt(const LineFault& f) {
  pendingLineFaults_.push_back(f);
  if (!txBusy_ && txQueue_.empty()) {
    enqueue({ChunkKind::LoneCharacter, {f.byte}});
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
    SerialChar c = makeChar(w_.sched.now(), current_.bytes[txIndex_]);
    w_.rx1.begin(c.start);
    const Cycles end = c.end;
    w_.sched.at(end, [this, ch = std::move(c)] {
      w_.rx1.send(ch);
      ++txIndex_;
      sendNext();
    });
    return;
  }
}

SerialChar RadioModule::makeChar(Cycles start, std::uint8_t value) {
  const double bit = config_.bitCycles;
  if (pendingLineFaults_.empty()) {
    return SerialChar::uniform(start, bit, value, 8, 1);
  }
  const LineFault f = pendingLineFaults_.front();
  pendingLineFaults_.pop_front();
  if (f.kind == LineFaultKind::Framing) {
    // A ninth bit of 0 where the stop bit belongs, and no stop bit.
    return SerialChar::uniform(start, bit, value, 9, 0);
  }
  // Inverts the first data bit for a sixteenth of a bit around its centre:
  // only the middle one of a receiver's three samples sees it.
  SerialChar c = SerialChar::uniform(start, bit, value, 8, 1);
  const bool level = (value & 1U) != 0;
  const auto from = start + static_cast<Cycles>(1.5 * bit - bit / 32.0);
  const auto to = start + static_cast<Cycles>(1.5 * bit + bit / 32.0);
  c.edges.emplace_back(from, !level);
  c.edges.emplace_back(to, level);
  std::sort(c.edges.begin(), c.edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return c;
}

void RadioModule::finishChunk(const Chunk& chunk) {
  Event e;
  e.t = w_.sched.now();
  e.bytes = chunk.bytes;
  switch (chunk.kind) {
    case ChunkKind::Answer:
      e.type = EventType::Answer;
      w_.events.emit(e);
      --answersOwed_;
      updateCmdResp();
      return;
    case ChunkKind::Packet:
      waiting_.pop_front();
      ++counters_.packetsDelivered;
      deliveryPending_ = false;
      updateStatusBit();
      e.type = EventType::Packet;
      w_.events.emit(e);
      awaitingCmdPin_ = true;
      updateCmdResp();
      if (w_.cmdPin.level()) {
        lowerAfterPacket();
      }
      return;
    case ChunkKind::Unsolicited:
      e.type = EventType::Unsolicited;
      e.text = hexBytes(chunk.bytes);
      w_.events.emit(e);
      return;
    case ChunkKind::LoneCharacter:
      e.type = EventType::Unsolicited;
      e.text = "line fault";
      w_.events.emit(e);
      return;
  }
}

void RadioModule::updateStatusBit() {
  const auto rest = static_cast<std::uint8_t>(regs_[kStatusReg] & ~kPacketWaitingBit);
  regs_[kStatusReg] = waiting_.empty() ? rest : static_cast<std::uint8_t>(rest | kPacketWaitingBit);
}

void RadioModule::updateCmdResp() { w_.cmdResp.set(answersOwed_ > 0 || awaitingCmdPin_, w_.sched.now()); }

}  // namespace tw::board
