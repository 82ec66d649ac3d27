// Answers and deliveries: when each goes out, and CmdResp while one is owed or a packet waits.
#include <algorithm>
#include <utility>

#include "tw/board/radio_module.h"

namespace tw::board {

namespace {

Cycles draw(const TimeRange& r, const RandomStream& stream, std::uint64_t key) {
  return r.fixed() ? r.min : stream.between(r.min, r.max, key);
}

}  // namespace

void RadioModule::answer(std::vector<std::uint8_t> bytes, int reg, std::uint64_t key) {
  const Cycles now = w_.sched.now();
  std::vector<std::uint8_t> stray = answerFaults(bytes, reg, now, key);
  ++answersOwed_;
  updateCmdResp();
  // A module answers its frames in order: a short delay drawn after a long
  // one waits for it.
  const Cycles at = std::max(now + draw(config_.answerDelay, streams_.answerDelay, key), lastAnswerAt_);
  lastAnswerAt_ = at;
  // Their times never fall, so they fire in the order they were owed.
  dueAnswers_.push_back(
      {{ChunkKind::Answer, std::move(bytes), chunkKey(ChunkKind::Answer, key)}, std::move(stray)});
  w_.sched.call<&RadioModule::answerDue>(at, this);
}

void RadioModule::answerDue() {
  DueAnswer d = std::move(dueAnswers_.front());
  dueAnswers_.pop_front();
  if (!d.stray.empty()) {
    enqueue({ChunkKind::Stray, std::move(d.stray), chunkKey(ChunkKind::Stray, d.answer.key)});
  }
  enqueue(std::move(d.answer));
}

void RadioModule::requestDelivery(Cycles now) {
  // One delivery at a time; a repeated request while one is under way only
  // gets its ACK.
  if (!waiting_.empty() && !deliveryPending_) {
    deliveryPending_ = true;
    // Its answer goes out first, however long that takes.
    const Cycles at =
        std::max(now + draw(config_.packetDelay, streams_.packetDelay, deliveries_), lastAnswerAt_);
    w_.sched.call<&RadioModule::startDelivery>(at, this);
  }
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
  deliveryFaults(bytes, now, key);
  enqueue({ChunkKind::Packet, std::move(bytes), chunkKey(ChunkKind::Packet, key)});
}

void RadioModule::releaseDelivery() {
  if (deliveryHeld_ && answersOwed_ == 0 && state_ == ParseState::Idle) {
    deliveryHeld_ = false;
    // From the event loop, not from inside the transmitter's or the
    // receiver's own work.
    w_.sched.call<&RadioModule::startDelivery>(w_.sched.now(), this);
  }
}

void RadioModule::lowerAfterPacket() {
  lowerScheduled_ = true;
  w_.sched.callAfter<&RadioModule::lowerCmdResp>(
      draw(config_.cmdPinReaction, streams_.cmdPinReaction, counters_.packetsDelivered), this);
}

void RadioModule::lowerCmdResp() {
  lowerScheduled_ = false;
  awaitingCmdPin_ = false;
  updateCmdResp();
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

void RadioModule::updateCmdResp() {
  const bool level = answersOwed_ > 0 || awaitingCmdPin_;
  if (level == w_.cmdResp.level()) {
    return;
  }
  respChanges_.emplace_back(w_.sched.now(), level);
  if (respChanges_.size() > 8) {
    respChanges_.pop_front();
  }
  w_.cmdResp.set(level, w_.sched.now());
}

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
