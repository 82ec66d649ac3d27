#include "tw/board/board.h"

#include <stdexcept>

#include "tw/board/hex.h"

namespace tw::board {

Board::Board(BoardConfig config) : config_(std::move(config)) {
  // Power-up levels: the control registers start at 0 until the device
  // configuration loads them.
  makePin(PinId::CmdPin, false);
  makePin(PinId::CmdResp, false);
  makePin(PinId::AckLed, false);
  makePin(PinId::ExIsr, false);
  makePin(PinId::Tx1, true);
  makePin(PinId::Rx1, true);
  makePin(PinId::PcTx, true);

  // The system control space: SysTick and the system control block in it,
  // the interrupt controller around them.
  nvic_.mapOn(bus_);
  sysTick_.mapOn(bus_);
  scb_.mapOn(bus_);
  bus_.tellFreshBy(&events_);
  bus_.onFault(
      [](void* ctx, const BusFault& f) {
        auto* self = static_cast<Board*>(ctx);
        self->halt(HaltKind::Fault, std::string(f.write ? "write" : "read") + " outside the memory map",
                   f.addr);
      },
      this);

  const Wiring wiring{sched_,
                      nvic_,
                      bus_,
                      events_,
                      pin(PinId::CmdPin),
                      pin(PinId::CmdResp),
                      pin(PinId::AckLed),
                      pin(PinId::ExIsr),
                      tx1_,
                      rx1_,
                      pcTx_};
  peripherals_ = std::make_unique<Peripherals>(wiring, config_.peripherals);
  // The module takes its settings over: a long scenario's packets are
  // thousands of small vectors, not worth a second copy.
  module_ = std::make_unique<RadioModule>(wiring, std::move(config_.module), config_.seed);
  peripherals_->radioRx().setSender("the module's transmitter", module_->config().bitCycles);
  hostPc_ = std::make_unique<HostPc>(wiring);
  const auto stray = [this](const ev::StrayAccess& s) { strayAccess(s); };
  nvic_.onStray(stray);
  sysTick_.onStray(stray);
  scb_.onStray(stray);
  peripherals_->onStray(stray);
  peripherals_->sharedWatch().setHook(
      [this](const SharedRegister& reg, bool write, std::uint8_t value) { sharedAccess(reg, write, value); });

  pin(PinId::CmdPin).listen([this](bool level, Cycles t) { events_.emit({t, ev::CmdPin{level}}); });
  pin(PinId::CmdResp).listen([this](bool level, Cycles t) { events_.emit({t, ev::CmdResp{level}}); });
  pin(PinId::AckLed).listen([this](bool level, Cycles t) { events_.emit({t, ev::Led{level}}); });
}

Board::~Board() = default;

Pin& Board::makePin(PinId id, bool level) {
  pins_.push_back(std::make_unique<Pin>(id, level));
  return *pins_.back();
}

std::vector<RegisterFile*> Board::registerFiles() {
  std::vector<RegisterFile*> files{&nvic_, &sysTick_, &scb_};
  for (RegisterFile* f : peripherals_->registerFiles()) {
    files.push_back(f);
  }
  return files;
}

Pin& Board::pin(PinId id) { return *pins_.at(static_cast<std::size_t>(id)); }

SerialLine& Board::line(PinId id) {
  switch (id) {
    case PinId::Tx1:
      return tx1_;
    case PinId::Rx1:
      return rx1_;
    default:
      return pcTx_;
  }
}

namespace {

// Tells its observer only what it has not been told yet.
class FreshOnly final : public SignalObserver {
 public:
  FreshOnly(SignalObserver& inner, const EventBus& events) : inner_(inner), events_(events) {}
  void onPin(PinId pin, bool level, Cycles t) override {
    if (events_.fresh()) {
      inner_.onPin(pin, level, t);
    }
  }
  void onSerialStart(PinId line, Cycles start) override {
    if (events_.fresh()) {
      inner_.onSerialStart(line, start);
    }
  }
  void onSerialChar(PinId line, const SerialChar& c) override {
    if (events_.fresh()) {
      inner_.onSerialChar(line, c);
    }
  }

 private:
  SignalObserver& inner_;
  const EventBus& events_;
};

}  // namespace

void Board::observe(SignalObserver* o) {
  observers_.push_back(std::make_unique<FreshOnly>(*o, events_));
  SignalObserver* const gated = observers_.back().get();
  for (auto& p : pins_) {
    p->observe(gated);
  }
  tx1_.observe(gated);
  rx1_.observe(gated);
  pcTx_.observe(gated);
}

// Pulses may overlap: with width 50, pulses at 100 and 120 give two Edge events but one high level
// from 100 to 150, since a write of the same level changes nothing.
void Board::scheduleEdge(Cycles t, Cycles width) {
  sched_.at(t, [this] {
    events_.emit({now(), ev::Edge{}});
    pin(PinId::ExIsr).set(true, now());
  });
  sched_.at(t + width, [this] { pin(PinId::ExIsr).set(false, now()); });
}

// The first reason wins: a halt followed by the end of the duration still reports the halt.
void Board::requestStop(StopReason reason) {
  if (!stopRequested_) {
    stopRequested_ = true;
    stopReason_ = reason;
  }
}

void Board::halt(HaltKind kind, std::string what, std::uint32_t code, bool stop) {
  const Cycles t = now();
  auto key = std::make_tuple(kind, code, std::move(what));
  auto it = haltIndex_.find(key);
  // Once the list is full, a new place is counted under one catch-all record for its kind, with
  // code 0. The list can therefore pass the limit by one record per kind.
  if (it == haltIndex_.end() && halts_.size() >= kMaxHaltRecords) {
    key = std::make_tuple(kind, 0U, "further " + std::string(haltKindName(kind)) + "s at other places");
    it = haltIndex_.find(key);
  }
  if (it != haltIndex_.end()) {
    HaltRecord& h = halts_[it->second];
    ++h.count;
    h.lastT = t;
  } else {
    // The text is taken from the key because `what` was moved into it above.
    HaltRecord h{kind, t, std::get<2>(key), std::get<1>(key), 1, t, locator_ ? locator_() : std::string()};
    const Event e{t, ev::Halt{kind, h.what, h.code, h.where}};
    // The size before the push is the index the new record will have.
    haltIndex_.emplace(std::move(key), halts_.size());
    halts_.push_back(std::move(h));
    events_.emit(e);
  }
  if (stop) {
    requestStop(StopReason::Halt);
  }
}

std::string Board::describeAddress(std::uint32_t addr) const {
  const std::string_view name = bus_.registerName(addr);
  return name.empty() ? hex(addr) : std::string(name) + " (" + hex(addr) + ")";
}

// A read-modify-write of a shared register must not let an interrupt in
// between its read and its write, or a handler's change to another block's
// bits is lost: the mask has to be set at the read and stay set.
void Board::sharedAccess(const SharedRegister& reg, bool write, std::uint8_t value) {
  if (!write) {
    // The count of unmaskings is kept with the mask, so that a mask lifted and set again before
    // the write is noticed.
    sharedReads_[reg.addr] = SharedRead{primask_, unmaskings_};
    return;
  }
  // A write with no read before it counts as masked since the read, which leaves its own mask to
  // decide.
  SharedWrite w{now(), reg.addr, value, primask_, true};
  if (const auto it = sharedReads_.find(reg.addr); it != sharedReads_.end()) {
    w.maskedSinceRead = it->second.masked && it->second.unmaskings == unmaskings_;
    // A read is matched with one write; the next write needs a read of its own.
    sharedReads_.erase(it);
  }
  sharedWrites_.push_back(w);
  if (w.guarded()) {
    return;
  }
  std::string what =
      std::string(reg.name) + " (" + hex(reg.addr) + ", shared by " + std::string(reg.owners) + ")";
  what += w.masked ? " written back with interrupts unmasked since it was read"
                   : " written with interrupts unmasked";
  violation(std::move(what), {value});
}

void Board::violation(std::string what, std::vector<std::uint8_t> bytes) {
  events_.emit(violationEvent(now(), std::move(what), std::move(bytes)));
}

void Board::strayAccess(const ev::StrayAccess& access) {
  const Cycles t = now();
  auto key = std::make_tuple(access.device, access.addr, access.width, access.write);
  // Looked up before the limit is tested, so known accesses go on counting when the list is full.
  if (const auto it = strayIndex_.find(key); it != strayIndex_.end()) {
    StrayRecord& r = strays_[it->second];
    ++r.count;
    r.lastT = t;
    return;
  }
  if (strays_.size() >= kMaxStrayRecords) {
    ++straysElsewhere_;
    return;
  }
  strayIndex_.emplace(std::move(key), strays_.size());
  strays_.push_back(StrayRecord{t, access, 1, t});
  events_.emit({t, access});
}

RunResult Board::run(Core& core, Cycles duration) {
  stopRequested_ = false;
  halts_.clear();
  haltIndex_.clear();
  locator_ = nullptr;
  strays_.clear();
  strayIndex_.clear();
  straysElsewhere_ = 0;
  line_.clear();
  core_ = &core;
  exitStatus_.reset();
  endEvent_ = sched_.at(now() + duration, [this] { requestStop(StopReason::Duration); });
  return finishRun(core, true);
}

RunResult Board::resume(Core& core) {
  if (&core != core_) {
    throw std::logic_error("board: a run goes on on the core it started on");
  }
  return finishRun(core, false);
}

RunResult Board::finishRun(Core& core, bool fromPowerUp) {
  StopReason reason = StopReason::Returned;
  try {
    if (fromPowerUp) {
      core.run(*this);
    } else {
      core.resume(*this);
    }
  } catch (const RunStopped&) {
    reason = stopReason_;
  }
  if (stopRequested_) {
    reason = stopReason_;
  }
  sched_.cancel(endEvent_);
  return RunResult{reason, now(), halts_, strays_, straysElsewhere_, exitStatus_};
}

void Core::saveState(std::unique_ptr<CoreState>& /*into*/) const {
  throw std::logic_error(name() + ": a run on this core cannot be saved");
}

void Core::restoreState(const CoreState& /*state*/) {
  throw std::logic_error(name() + ": a run on this core cannot be restored");
}

void Core::resume(Board& /*board*/) { throw std::logic_error(name() + ": a run on this core cannot go on"); }

}  // namespace tw::board
