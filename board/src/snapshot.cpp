// The board saved and restored: each model's state as the list of its fields
// that a run changes (the rest is wiring and settings, fixed for the board's
// life), the scheduler's live part, and the logs that only grow, which a
// restore cuts back to their length. The core saves its own part.
#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/snapshot.h"

namespace tw::board {

namespace {

// The fields `Members` of a T, copied out into a tuple and back. Copying into
// a tuple that held an earlier snapshot reuses its vectors' storage.
template <class T, auto... Members>
struct Fields {
  using Values = std::tuple<std::remove_cvref_t<decltype(std::declval<T&>().*Members)>...>;
  static void save(const T& object, Values& values) { values = std::tie(object.*Members...); }
  static void load(T& object, const Values& values) { std::tie(object.*Members...) = values; }
};

}  // namespace

// Reaches into the models' fields for Board::snapshot, restore and reseed. Each Fields alias fixes
// which members of a model are carried, for both directions at once; a field that a run changes
// but that its list lacks would keep its later value after a restore. Ids of pending events, such
// as SysTick's event_, travel along with the scheduler's slots, so they still name the same events
// afterwards.
struct SnapshotAccess {
  using NvicFields =
      Fields<Nvic, &Nvic::enabled_, &Nvic::pending_, &Nvic::lines_, &Nvic::active_, &Nvic::sysPending_,
             &Nvic::sysActive_, &Nvic::faultEnables_, &Nvic::sysPriority_, &Nvic::priGroup_, &Nvic::priority_,
             &Nvic::vtor_, &Nvic::activeStack_, &Nvic::shownRequested_, &Nvic::shownActive_>;
  using ScbFields = Fields<SystemControl, &SystemControl::scr_, &SystemControl::cfsr_, &SystemControl::hfsr_,
                           &SystemControl::mmfar_, &SystemControl::bfar_>;
  using SysTickFields = Fields<SysTick, &SysTick::enabled_, &SysTick::tickInt_, &SysTick::countFlag_,
                               &SysTick::reload_, &SysTick::base_, &SysTick::baseValue_, &SysTick::event_>;
  using PllFields = Fields<Pll, &Pll::cfg_, &Pll::locked_, &Pll::flickerLow_, &Pll::lockEvent_>;
  using ClockFields = Fields<ClockTree, &ClockTree::usedReported_, &ClockTree::dividers_, &ClockTree::active_,
                             &ClockTree::standby_, &ClockTree::master_>;
  using PicuFields = Fields<Picu, &Picu::types_, &Picu::latched_>;
  using TxFields =
      Fields<TxPort, &TxPort::clockRunning_, &TxPort::fifo_, &TxPort::shift_, &TxPort::stretches_,
             &TxPort::complete_, &TxPort::mask_, &TxPort::aux_, &TxPort::d0_, &TxPort::d1_,
             &TxPort::requesting_, &TxPort::dropped_, &TxPort::loadEvent_, &TxPort::endEvent_>;
  using RxFields = Fields<RadioRx, &RadioRx::clockRunning_, &RadioRx::running_, &RadioRx::runningSince_,
                          &RadioRx::fifo_, &RadioRx::errors_, &RadioRx::mask_, &RadioRx::statusAux_,
                          &RadioRx::shifterAux_, &RadioRx::period_, &RadioRx::overruns_>;
  using UdbFields =
      Fields<UdbRegisters, &UdbRegisters::cmdControl_, &UdbRegisters::nodlamp_, &UdbRegisters::replylineMask_,
             &UdbRegisters::rxD0_, &UdbRegisters::rxD1_, &UdbRegisters::auxB0U08_, &UdbRegisters::auxB0U09_,
             &UdbRegisters::auxB1U08_, &UdbRegisters::auxB1U09_, &UdbRegisters::auxB1U10_>;
  using ModuleFields =
      Fields<RadioModule, &RadioModule::counters_, &RadioModule::regs_, &RadioModule::writesCarriedOut_,
             &RadioModule::streams_, &RadioModule::faultStreams_, &RadioModule::runs_,
             &RadioModule::lastContent_, &RadioModule::lastRuns_, &RadioModule::repeat_,
             &RadioModule::deliveries_, &RadioModule::lastAnswerAt_, &RadioModule::state_,
             &RadioModule::frame_, &RadioModule::spareBytes_, &RadioModule::bodyLength_,
             &RadioModule::busyStart_, &RadioModule::txQueue_, &RadioModule::txBusy_, &RadioModule::current_,
             &RadioModule::txIndex_, &RadioModule::pendingLineFaults_, &RadioModule::txChar_,
             &RadioModule::dueAnswers_, &RadioModule::answersOwed_, &RadioModule::awaitingCmdPin_,
             &RadioModule::lowerScheduled_, &RadioModule::deliveryPending_, &RadioModule::deliveryHeld_,
             &RadioModule::respChanges_, &RadioModule::waiting_, &RadioModule::nextPacket_>;
  using BoardFields =
      Fields<Board, &Board::primask_, &Board::unmaskings_, &Board::sharedReads_, &Board::stopRequested_,
             &Board::stopReason_, &Board::endEvent_, &Board::halts_, &Board::haltIndex_, &Board::strays_,
             &Board::strayIndex_, &Board::straysElsewhere_>;

  // The live part of the scheduler: the heap's keys in use and every slot.
  struct SchedulerState {
    Cycles now = 0;
    std::uint64_t nextSeq = 0;
    std::uint64_t fired = 0;
    std::vector<Scheduler::Key> heap;
    Cycles firstDue = 0;
    // Free slots are kept too, since their nextFree links form the list that freeSlot starts, and
    // so are cancelled ones, whose dead keys are still in the heap.
    std::vector<Scheduler::Slot> slots;
    std::uint32_t freeSlot = 0;
  };

  struct State {
    SchedulerState sched;
    NvicFields::Values nvic;
    ScbFields::Values scb;
    SysTickFields::Values sysTick;
    std::vector<bool> pins;
    PllFields::Values pll;
    ClockFields::Values clocks;
    PicuFields::Values picu;
    TxFields::Values radioTx;
    TxFields::Values hostTx;
    RxFields::Values radioRx;
    UdbFields::Values udb;
    ModuleFields::Values module;
    // What the faults that strike a number of times have left, entry by
    // entry, kind after kind.
    std::vector<unsigned> faultCounts;
    std::uint64_t seed = 0;
    BoardFields::Values board;
    // Logs that only grow: their length.
    std::size_t sharedWrites = 0;
    std::size_t hostBytes = 0;
    // A plain count, put back as a value rather than used to cut a log.
    std::uint64_t hostLineErrors = 0;
  };

  static void save(const Scheduler& s, SchedulerState& out) {
    out.now = s.now_;
    out.nextSeq = s.nextSeq_;
    out.fired = s.fired_;
    // The size of heap_ is its capacity, which Scheduler::grow doubles ahead of need; only the
    // first size_ keys count. With 3 keys in a heap of 16, 3 are copied.
    out.heap.assign(s.heap_.begin(), s.heap_.begin() + static_cast<std::ptrdiff_t>(s.size_));
    out.firstDue = s.firstDue_;
    out.slots = s.slots_;
    out.freeSlot = s.freeSlot_;
  }

  static void load(Scheduler& s, const SchedulerState& in) {
    s.now_ = in.now;
    s.nextSeq_ = in.nextSeq;
    s.fired_ = in.fired;
    // Grown if too small but never shrunk, because push takes heap_.size() for the room available.
    // Keys past size_ are leftovers that later pushes overwrite.
    if (s.heap_.size() < in.heap.size()) {
      s.heap_.resize(in.heap.size());
    }
    std::copy(in.heap.begin(), in.heap.end(), s.heap_.begin());
    s.size_ = in.heap.size();
    s.firstDue_ = in.firstDue;
    // The copied callbacks point at this board's models, as SysTick's event does through its
    // captured this, so the slots make sense only on the board that saved them. Slots added since
    // the snapshot are dropped.
    s.slots_ = in.slots;
    s.freeSlot_ = in.freeSlot;
  }

  // Collects picks.count from each fault entry into one flat list. The requires test leaves out,
  // at compile time, the kinds whose entries have no such count. Two kinds with 2 and 1 counted
  // entries fill positions 0, 1 and 2.
  static std::vector<unsigned>& faultCounts(const ModuleConfig& c, std::vector<unsigned>& out) {
    out.clear();
    forEachFaultKind([&](auto i) {
      constexpr const auto& kind = std::get<i>(kFaultKinds);
      if constexpr (requires { (c.*kind.member).front().picks.count; }) {
        for (const auto& f : c.*kind.member) {
          out.push_back(f.picks.count);
        }
      }
    });
    return out;
  }

  // Hands the counts back by position alone, so it must walk kinds and entries exactly as
  // faultCounts did, and the lists in the config must have kept their lengths. Too few counts make
  // at() throw std::out_of_range.
  static void setFaultCounts(ModuleConfig& c, const std::vector<unsigned>& in) {
    std::size_t k = 0;
    forEachFaultKind([&](auto i) {
      constexpr const auto& kind = std::get<i>(kFaultKinds);
      if constexpr (requires { (c.*kind.member).front().picks.count; }) {
        for (auto& f : c.*kind.member) {
          f.picks.count = in.at(k++);
        }
      }
    });
  }

  static void save(const Board& b, State& s) {
    save(b.sched_, s.sched);
    NvicFields::save(b.nvic_, s.nvic);
    ScbFields::save(b.scb_, s.scb);
    SysTickFields::save(b.sysTick_, s.sysTick);
    s.pins.resize(b.pins_.size());
    for (std::size_t i = 0; i < b.pins_.size(); ++i) {
      s.pins[i] = b.pins_[i]->level_;
    }
    Peripherals& p = *b.peripherals_;
    PllFields::save(p.pll(), s.pll);
    ClockFields::save(p.clocks(), s.clocks);
    PicuFields::save(p.picu(), s.picu);
    TxFields::save(p.radioTx(), s.radioTx);
    TxFields::save(p.hostTx(), s.hostTx);
    RxFields::save(p.radioRx(), s.radioRx);
    UdbFields::save(p.udb(), s.udb);
    ModuleFields::save(*b.module_, s.module);
    faultCounts(b.module_->config_, s.faultCounts);
    s.seed = b.config_.seed;
    BoardFields::save(b, s.board);
    s.sharedWrites = b.sharedWrites_.size();
    s.hostBytes = b.hostPc_->received_.size();
    s.hostLineErrors = b.hostPc_->lineErrors_;
  }

  static void load(Board& b, const State& s) {
    load(b.sched_, s.sched);
    NvicFields::load(b.nvic_, s.nvic);
    ScbFields::load(b.scb_, s.scb);
    SysTickFields::load(b.sysTick_, s.sysTick);
    for (std::size_t i = 0; i < b.pins_.size(); ++i) {
      // Written straight to level_, not through Pin::set, so no observer or listener hears of an
      // edge that the run never had.
      b.pins_[i]->level_ = s.pins[i];
    }
    Peripherals& p = *b.peripherals_;
    PllFields::load(p.pll(), s.pll);
    ClockFields::load(p.clocks(), s.clocks);
    PicuFields::load(p.picu(), s.picu);
    TxFields::load(p.radioTx(), s.radioTx);
    TxFields::load(p.hostTx(), s.hostTx);
    RxFields::load(p.radioRx(), s.radioRx);
    UdbFields::load(p.udb(), s.udb);
    ModuleFields::load(*b.module_, s.module);
    setFaultCounts(b.module_->config_, s.faultCounts);
    b.config_.seed = s.seed;
    BoardFields::load(b, s.board);
    // This cuts and does not pad: the logs only grow between restores, and Board::restore turns
    // away a snapshot from an abandoned future, whose length could exceed the present one.
    b.sharedWrites_.resize(s.sharedWrites);
    b.hostPc_->received_.resize(s.hostBytes);
    b.hostPc_->lineErrors_ = s.hostLineErrors;
  }

  static void setEmitted(const EventBus& events, std::uint64_t n, std::uint64_t told) {
    events.emitted_ = n;
    events.told_ = told;
  }
  static std::uint64_t told(const EventBus& events) { return events.told_; }

  // Gives the module fresh random streams; the three named here share the seed and differ by name.
  // Their earlier positions are lost, so Board::reseed first makes sure that nothing has been
  // drawn.
  static void reseed(RadioModule& m, std::uint64_t seed) {
    m.setUpFaults(seed);
    m.streams_.answerDelay = RandomStream(seed, "answer_delay");
    m.streams_.packetDelay = RandomStream(seed, "packet_delay");
    m.streams_.cmdPinReaction = RandomStream(seed, "cmd_pin_reaction");
  }
};

// What a BoardSnapshot owns. The owner is null until a save has run to its end, and the number
// places the snapshot on the board's line, so restore can tell both a wrong board and a snapshot
// left behind.
struct BoardSnapshot::Data {
  SnapshotAccess::State state;
  std::unique_ptr<CoreState> core;
  const Board* owner = nullptr;
  std::uint64_t number = 0;
  Cycles time = 0;
  std::uint64_t events = 0;
  std::uint64_t told = 0;
};

// Defaulted here, after Data is defined, because destroying or replacing data_ needs the complete
// type.
BoardSnapshot::BoardSnapshot() = default;
BoardSnapshot::~BoardSnapshot() = default;
BoardSnapshot::BoardSnapshot(BoardSnapshot&&) noexcept = default;
BoardSnapshot& BoardSnapshot::operator=(BoardSnapshot&&) noexcept = default;

// Also true after a move or a save that threw partway, since Data is then gone or has no owner.
bool BoardSnapshot::empty() const { return !data_ || data_->owner == nullptr; }
Cycles BoardSnapshot::time() const { return data_ ? data_->time : 0; }
std::uint64_t BoardSnapshot::events() const { return data_ ? data_->events : 0; }

// Saves into an object that may hold an earlier snapshot, overwriting it and reusing its storage.
// The new number joins the end of line_, which restore consults; the number of an overwritten
// snapshot stays there, but that object no longer carries it.
void Board::snapshot(BoardSnapshot& into) {
  if (core_ == nullptr) {
    throw std::logic_error("board: a snapshot is taken during a run");
  }
  if (!into.data_) {
    into.data_ = std::make_unique<BoardSnapshot::Data>();
  }
  BoardSnapshot::Data& d = *into.data_;
  d.owner = nullptr;  // until it is whole
  core_->saveState(d.core);
  SnapshotAccess::save(*this, d.state);
  d.time = now();
  d.events = events_.emitted();
  d.told = SnapshotAccess::told(events_);
  // The counter is not part of the saved state, so numbers keep rising across restores: none is
  // given twice, and line_ stays sorted for the binary search in restore.
  d.number = ++snapshotsTaken_;
  d.owner = this;
  line_.push_back(d.number);
}

// Checks everything before it changes anything, so a refused snapshot leaves the run as it was. An
// accepted one stays on the line and can be restored again.
void Board::restore(const BoardSnapshot& s) {
  if (s.empty() || s.data_->owner != this || core_ == nullptr) {
    throw std::logic_error(
        "board: a snapshot restores the board that took it, during the run it was taken in");
  }
  const BoardSnapshot::Data& d = *s.data_;
  const auto at = std::lower_bound(line_.begin(), line_.end(), d.number);
  if (at == line_.end() || *at != d.number) {
    throw std::logic_error("board: the snapshot lies off the run's line: an earlier one was restored since");
  }
  // Snapshots taken after this one belong to a future now given up. With line_ at 1, 2, 3,
  // restoring 1 leaves only 1; the next snapshot is number 4, and restoring 2 or 3 then throws.
  line_.erase(at + 1, line_.end());
  SnapshotAccess::load(*this, d.state);
  SnapshotAccess::setEmitted(events_, d.events, d.told);
  // Last: the core looks at the scheduler as it restores its timing.
  core_->restoreState(*d.core);
}

std::uint64_t Board::randomDraws() const { return module_->randomDraws(); }

void Board::reseed(std::uint64_t seed) {
  if (randomDraws() != 0) {
    throw std::logic_error("board: the run has drawn a random choice already; it cannot take another seed");
  }
  SnapshotAccess::reseed(*module_, seed);
  // Kept in step with the streams, since the next snapshot saves this field as the board's seed.
  config_.seed = seed;
}

}  // namespace tw::board
