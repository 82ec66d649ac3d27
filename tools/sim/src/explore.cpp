// The explore run: a recording run, then forks on worker threads, each
// worker on a board of its own that runs the scenario again and stops before
// its instructions to fork there.
#include "tw/sim/explore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/source_map.h"
#include "tw/sim/runner.h"

namespace tw::sim {

namespace {

using board::Board;
using board::EmuCore;
namespace chip = board::chip;

// These are exception numbers, as the probe and currentException() give them. The NVIC counts from
// the first interrupt, so kFirstIrqVector is subtracted again wherever it is asked.
constexpr unsigned kRadioRxException = chip::kFirstIrqVector + chip::kRadioRxIrq;
constexpr unsigned kHostTxException = chip::kFirstIrqVector + chip::kHostTxIrq;
constexpr unsigned kExIsrException = chip::kFirstIrqVector + chip::kExIsrIrq;
constexpr unsigned kExplored[] = {kRadioRxException, kHostTxException, kExIsrException};

// Both ends belong to the range, which is watched whole during the recording.
constexpr std::uint32_t kDeviceFirst = 0x40000000U;
constexpr std::uint32_t kDeviceLast = 0x400FFFFFU;
constexpr std::uint8_t kStrayByte = 0x55;
// A checkpoint inside a handler or a critical section waits in these steps
// for the thread to come out, this many times at most.
constexpr Cycles kSettleStep = board::us(200);
// At 200 us a step, 50 tries let a fork run at most 10 ms past its checkpoint before it is checked
// as it stands.
constexpr unsigned kSettleTries = 50;
// Packets and pulses a fork must have by its checkpoint: those the run
// without the injection had this much earlier, for the few cycles the
// handler's extra run shifts them.
constexpr Cycles kCountSlack = board::ms(1);

// The default stands for kExIsrException, the one remaining entry of kExplored.
const char* causeOf(unsigned exception) {
  switch (exception) {
    case kRadioRxException:
      return "a stray byte from the module completing at that instant";
    case kHostTxException:
      return "the host port's FIFO emptying at that instant";
    default:
      return "an edge on ExIsr";
  }
}

bool isDevice(std::uint32_t addr) { return addr >= kDeviceFirst && addr <= kDeviceLast; }

// Where the firmware keeps what the checks look at; a symbol the image does
// not have turns its checks off.
struct SharedState {
  std::optional<board::AddressRange> ring;  // Modlink_rxBuffer
  // For the index addresses here and below, 0 means that the image has no such symbol.
  std::uint32_t ringRead = 0;
  std::uint32_t ringWrite = 0;
  std::uint32_t ringLoop = 0;
  std::optional<board::AddressRange> queue;  // Hostlink_txBuffer
  std::uint32_t queueRead = 0;
  std::uint32_t queueWrite = 0;

  explicit SharedState(const board::ElfImage& elf) {
    const auto range = [&](const char* name) -> std::optional<board::AddressRange> {
      const board::ElfSymbol* s = elf.symbol(name);
      if (s == nullptr || s->size == 0) {
        // An object of no size has no last byte: the subtraction below would put the end of the
        // range before its start. With 64 bytes at 0x20000100 the last is 0x2000013F.
        return std::nullopt;
      }
      return board::AddressRange{s->value, s->value + s->size - 1};
    };
    const auto at = [&](const char* name) {
      const board::ElfSymbol* s = elf.symbol(name);
      return s != nullptr ? s->value : 0U;
    };
    ring = range("Modlink_rxBuffer");
    ringRead = at("Modlink_rxBufferRead");
    ringWrite = at("Modlink_rxBufferWrite");
    ringLoop = at("Modlink_rxBufferLoopDetect");
    // The ring can only be checked with its buffer and all three indices, so one missing symbol
    // turns off the whole group. The queue below is handled alike.
    if (ringRead == 0 || ringWrite == 0 || ringLoop == 0) {
      ring.reset();
    }
    queue = range("Hostlink_txBuffer");
    queueRead = at("Hostlink_txBufferRead");
    queueWrite = at("Hostlink_txBufferWrite");
    if (queueRead == 0 || queueWrite == 0) {
      queue.reset();
    }
  }

  // What the probe reports while forking: the buffers whole, and one byte for each index, since
  // the model treats the indices as single bytes. The FIFO is watched even when both groups are
  // off.
  std::vector<board::AddressRange> ranges() const {
    std::vector<board::AddressRange> out;
    if (ring) {
      out.push_back(*ring);
      for (const std::uint32_t a : {ringRead, ringWrite, ringLoop}) {
        out.push_back({a, a});
      }
    }
    if (queue) {
      out.push_back(*queue);
      for (const std::uint32_t a : {queueRead, queueWrite}) {
        out.push_back({a, a});
      }
    }
    out.push_back({chip::kHostTxFifo, chip::kHostTxFifo});
    return out;
  }
};

// Names an address by the symbol that covers it. With an object of 4 bytes at 0x20000010, the
// address 0x20000012 becomes its name followed by "+2"; an address no symbol covers is given in
// hex.
std::string symbolOffset(const board::ElfImage& elf, std::uint32_t addr) {
  // Objects first; a marker of no size only where none covers the address.
  const board::ElfSymbol* s = nullptr;
  for (const bool sized : {true, false}) {
    for (const board::ElfSymbol& c : elf.symbols) {
      // A symbol of no size counts as one byte long, so it matches only its exact address. Names
      // starting with '$' are the mapping symbols of ARM images and mark code or data, not
      // objects.
      if (s == nullptr && !c.name.empty() && c.name[0] != '$' && (c.size > 0) == sized && c.value <= addr &&
          addr < c.value + std::max<std::uint32_t>(c.size, 1)) {
        s = &c;
      }
    }
  }
  if (s == nullptr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", addr);
    return text;
  }
  return addr == s->value ? s->name : s->name + "+" + std::to_string(addr - s->value);
}

// The recording board and the workers' boards are both configured here from the same inputs. Times
// and counts from the recording are compared with the forks, so the runs must not differ in their
// setup.
board::BoardConfig configFor(const Scenario& s, const ExploreOptions& o) {
  return boardConfigFor(s, durationAndSeedFor(s, o.duration, std::nullopt));
}

// ------------------------------------------------------------ recording

// What the recording run learns.
struct Recorded {
  // Bytes each handler reads (1) and writes (2).
  std::map<unsigned, std::map<std::uint32_t, std::uint8_t>> handlers;
  // Thread-mode accesses, byte by byte: (pc, address, write) and the handlers
  // that could have pre-empted one of them.
  std::map<std::tuple<std::uint32_t, std::uint32_t, bool>, std::set<unsigned>> thread;
  // Explored exceptions found enabled at a recorded thread access. Forker::settled() waits for the
  // radio and host ones among them to be enabled again.
  std::set<unsigned> everEnabled;
  std::vector<Cycles> packets;  // when the module delivered one
  std::vector<Cycles> pulses;   // when a pulse of the LED ended
  std::size_t edges = 0;        // on ExIsr
  std::map<unsigned, std::string> handlerNames;
};

// Notes who touches which byte during the recording run. Handler accesses are kept for the whole
// run, while thread accesses count only inside the chosen time window and only where a handler
// could have come in.
class RecordingProbe final : public board::EmuProbe {
 public:
  RecordingProbe(Board& b, Recorded& out, const ExploreOptions& o) : board_(b), out_(out), options_(o) {}

  void access(const board::MemoryAccess& a) override {
    if (a.exception != 0) {
      auto& bytes = out_.handlers[a.exception];
      for (unsigned i = 0; i < a.size; ++i) {
        // The bits add up over the run, so a byte the handler both reads and writes ends at 3.
        bytes[a.addr + i] |= a.write ? 2U : 1U;
      }
      return;
    }
    const Cycles t = board_.now();
    // With PRIMASK set none of the explored handlers can pre-empt the thread, so the access is no
    // candidate for a fork.
    if (a.primask || t < options_.from || (options_.to && t > *options_.to)) {
      return;
    }
    for (const unsigned exc : kExplored) {
      if (board_.nvic().enabled(exc - chip::kFirstIrqVector)) {
        out_.everEnabled.insert(exc);
        // Stored per byte so that accesses of different widths still meet: a word access by the
        // thread at 0x20000010 is found by a handler's byte access at 0x20000012.
        for (unsigned i = 0; i < a.size; ++i) {
          out_.thread[{a.pc, a.addr + i, a.write}].insert(exc);
        }
      }
    }
  }

 private:
  Board& board_;
  Recorded& out_;
  const ExploreOptions& options_;
};

// Runs the scenario once without an injection. Besides the accesses it keeps the times of packets
// and pulses, which are the measure for the forks with an extra edge.
Recorded record(const Scenario& s, const board::ImageFile& image, const board::EmuOptions& emuOptions,
                const ExploreOptions& o, Cycles duration) {
  Recorded out;
  Board b(configFor(s, o));
  scheduleEdges(b, s);
  b.events().listen([&out](const board::Event& e) {
    if (e.as<board::ev::Packet>() != nullptr) {
      out.packets.push_back(e.t);
    } else if (const auto* led = e.as<board::ev::Led>(); led != nullptr && !led->on) {
      out.pulses.push_back(e.t);
    } else if (e.as<board::ev::Edge>() != nullptr) {
      ++out.edges;
    }
  });
  EmuCore core(image, emuOptions);
  RecordingProbe probe(b, out, o);
  std::vector<board::AddressRange> ranges;
  for (const char* name : {".data", ".bss"}) {
    // An empty section is left out, as its last address would lie before its first.
    if (const board::ElfSection* sec = image.elf.section(name); sec != nullptr && sec->size > 0) {
      ranges.push_back({sec->addr, sec->addr + sec->size - 1});
    }
  }
  ranges.push_back({kDeviceFirst, kDeviceLast});
  core.setProbe(&probe, ranges, true);
  b.run(core, duration);
  // Asked for after the run, when the handlers that ran are known.
  for (const board::HandlerFigures& h : core.handlerFigures()) {
    out.handlerNames[h.exception] = h.name;
  }
  return out;
}

// Finds the instructions at which a handler coming in could matter, by matching thread and handler
// accesses byte by byte. All bytes shared at one instruction with one handler make a single pair.
std::vector<ExplorePair> pairsOf(const Recorded& rec, const board::ImageFile& image,
                                 const board::SourceMap& map) {
  // (pc, exception) -> what they share
  std::map<std::pair<std::uint32_t, unsigned>, std::set<std::string>> shared;
  for (const auto& [key, handlers] : rec.thread) {
    const auto& [pc, addr, write] = key;
    for (const unsigned exc : handlers) {
      const auto h = rec.handlers.find(exc);
      // The handler touched nothing while recording, so there is nothing to compare.
      if (h == rec.handlers.end()) {
        continue;
      }
      const auto byte = h->second.find(addr);
      if (byte == h->second.end()) {
        continue;
      }
      // Device registers count whichever way: their reads change them.
      if (write || (byte->second & 2U) != 0 || isDevice(addr)) {
        shared[{pc, exc}].insert(isDevice(addr) ? symbolOffset(image.elf, addr & ~0U)
                                                : symbolOffset(image.elf, addr));
      }
    }
  }
  std::vector<ExplorePair> out;
  for (const auto& [key, names] : shared) {
    ExplorePair p;
    // The number is the pair's index in the list. explore() uses it as such, so nothing may be
    // reordered or removed before the forks are done.
    p.number = out.size();
    p.pc = key.first;
    p.exception = key.second;
    const auto name = rec.handlerNames.find(p.exception);
    p.handler = name != rec.handlerNames.end() ? name->second : "exception " + std::to_string(p.exception);
    p.cause = causeOf(p.exception);
    const auto where = map.locate(p.pc);
    p.where = board::describeLocation(p.pc, where);
    if (where) {
      p.file = where->file;
      p.line = where->line;
    }
    for (const std::string& n : names) {
      p.shared += (p.shared.empty() ? "" : ", ") + n;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// ------------------------------------------------------------ forking

// What the firmware's queues should hold, from the bytes put in and taken
// out as the run makes them; it goes back with the board.
struct Ghost {
  // Bytes stored by the receive handler and not yet taken by the thread, oldest first.
  std::deque<std::uint8_t> ring;
  std::deque<std::uint8_t> queue;
  std::vector<std::uint8_t> sent;  // into the host port's FIFO
  // Bytes stored into a host queue slot and not yet published by the index,
  // by the context that stored them (0: thread, else its exception).
  std::map<unsigned, std::pair<std::uint32_t, std::uint8_t>> unpublished;
  // Both counts run from the start of the run, not of the fork, so that they compare directly with
  // the recorded times.
  std::uint64_t packets = 0;
  std::uint64_t pulses = 0;
  std::vector<std::string> broke;  // during a fork
};

// Forks one worker's run at its pairs. The core asks wanted() before a pending instruction;
// paused() then takes a snapshot through startAt(), and beginFork() injects the first cause. At
// the checkpoint check() judges the fork and endFork() restores the board, going on with the next
// pair at that instruction or with the run itself. Meanwhile access() and onEvent() keep the ghost
// model in step, within forks and between them.
class Forker final : public board::EmuPauser, public board::EmuProbe {
 public:
  Forker(Board& b, EmuCore& core, const Recorded& rec, const SharedState& state, const ExploreOptions& o,
         Cycles duration, std::vector<ExplorePairResult>& results, const std::vector<std::size_t>& mine)
      : board_(b),
        core_(core),
        rec_(rec),
        state_(state),
        options_(o),
        duration_(duration),
        results_(results) {
    for (const std::size_t i : mine) {
      pending_[results_[i].pair.pc].push_back(i);
    }
    // The listener, the pauser and the probe all point to this object, so it has to stay in place
    // for as long as the board and the core run.
    b.events().listen([this](const board::Event& e) { onEvent(e); });
    core.setPauser(this);
    for (const auto& [pc, list] : pending_) {
      core.pauseBefore(pc, true);
    }
    core.setProbe(this, state.ranges());
  }

  std::size_t forks = 0;
  double forkSeconds = 0;  // from each injection to the restore after its checks

  // After the run returned: whether it ended in a fork, which is checked
  // and undone; the run then goes on (Board::resume).
  bool ended() {
    if (!inFork_) {
      return false;
    }
    check();
    endFork();
    return true;
  }

  bool wanted(std::uint32_t addr, std::uint64_t /*hit*/) override {
    // A fork starts only from thread mode with interrupts unmasked, the state in which the
    // recording saw the access. Forks are not nested.
    if (inFork_ || core_.currentException() != 0 || board_.primask()) {
      return false;
    }
    const Cycles t = board_.now();
    // Leaves room for a checkpoint after the injection. With a duration of 1000 cycles, 998 is the
    // last start: the checkpoint is then 999, while a start at 999 would have none.
    if (t < options_.from || (options_.to && t > *options_.to) || t + 1 >= duration_) {
      return false;
    }
    const auto it = pending_.find(addr);
    if (it == pending_.end()) {
      return false;
    }
    // One pair that can happen now is reason enough to stop; the others wait for a later pass over
    // this instruction.
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](std::size_t i) { return possible(results_[i].pair.exception); });
  }

  void paused(EmuCore& /*core*/, const board::EmuPause& at) override {
    // Outside a fork only instruction pauses count, and inside one only time pauses, which are the
    // checkpoints.
    if (!inFork_) {
      if (at.kind == board::EmuPause::Kind::Instruction) {
        startAt(at.addr);
      }
      return;
    }
    if (at.kind != board::EmuPause::Kind::Time) {
      return;
    }
    // A handler or critical section is given time to finish, as the indices may rightly be half
    // updated there. After the last try the fork is checked anyway, without the index counts.
    if (!settled() && tries_ < kSettleTries) {
      ++tries_;
      core_.pauseAt(board_.now() + kSettleStep);
      return;
    }
    check();
    endFork();
  }

  void access(const board::MemoryAccess& a) override {
    // Splits the access into bytes, lowest first: the value 0x1234 stored in two bytes gives 0x34
    // at the address and 0x12 at the next.
    for (unsigned i = 0; i < a.size && i < 4; ++i) {
      byteAccess(a, a.addr + i, static_cast<std::uint8_t>(a.value >> (8 * i)));
    }
  }

 private:
  // Whether the cause could really occur at this instant, so that a fork shows nothing the
  // hardware would not do. The host interrupt needs an empty FIFO and the radio one a receiver
  // that is on; an edge can come at any time.
  bool possible(unsigned exc) const {
    const unsigned irq = exc - chip::kFirstIrqVector;
    if (!board_.nvic().enabled(irq)) {
      return false;
    }
    if (exc == kHostTxException) {
      return board_.peripherals().hostTx().fifoLevel() == 0;
    }
    if (exc == kRadioRxException) {
      return board_.peripherals().radioRx().receiving();
    }
    return true;
  }

  // Back in thread mode, outside the critical sections of the queues, where
  // their indices must agree with what went in and out.
  bool settled() const {
    if (core_.currentException() != 0 || board_.primask()) {
      return false;
    }
    for (const unsigned exc : {kRadioRxException, kHostTxException}) {
      // The firmware may guard its queues by turning off a single interrupt instead of setting
      // PRIMASK. An interrupt the recording never saw enabled is not waited for, since that could
      // last until the tries run out.
      if (rec_.everEnabled.contains(exc) && !board_.nvic().enabled(exc - chip::kFirstIrqVector)) {
        return false;
      }
    }
    return true;
  }

  void broke(std::string what) {
    // Mismatches in the run between forks are not reported, only followed by the model. Within a
    // fork the same text is kept once.
    if (inFork_ && std::find(ghost_.broke.begin(), ghost_.broke.end(), what) == ghost_.broke.end()) {
      ghost_.broke.push_back(std::move(what));
    }
  }

  std::string contextName(unsigned exception) const {
    if (exception == 0) {
      return "the thread";
    }
    const auto name = rec_.handlerNames.find(exception);
    return name != rec_.handlerNames.end() ? name->second : "exception " + std::to_string(exception);
  }

  static std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
  }

  // Keeps the ghost queues in step with the firmware. In the ring a store by the receive handler
  // adds a byte and a thread read takes one. In the host queue a new write index adds a byte, and
  // the transmit handler's store into the FIFO takes one.
  void byteAccess(const board::MemoryAccess& a, std::uint32_t addr, std::uint8_t v) {
    const bool thread = a.exception == 0;
    if (state_.ring && addr >= state_.ring->first && addr <= state_.ring->last) {
      const std::size_t size = state_.ring->last - state_.ring->first + 1;
      if (a.write && a.exception == kRadioRxException) {
        if (ghost_.ring.size() >= size) {
          ghost_.ring.clear();  // an overflow keeps the newest byte, by design
        }
        ghost_.ring.push_back(v);
      } else if (!a.write && thread) {
        // A read with nothing waiting means that a byte was handed out twice or was never
        // received.
        if (ghost_.ring.empty()) {
          broke("receive ring: byte " + hex(v) + " taken that was not waiting (duplicated)");
        } else if (ghost_.ring.front() != v) {
          broke("receive ring: byte " + hex(v) + " taken where " + hex(ghost_.ring.front()) +
                " was next (lost or reordered)");
          // Taken in the run without an injection too: the model follows it.
          while (!ghost_.ring.empty() && ghost_.ring.front() != v) {
            ghost_.ring.pop_front();
          }
        }
        if (!ghost_.ring.empty()) {
          ghost_.ring.pop_front();
        }
      }
    } else if (addr == state_.ringWrite && a.write && thread) {
      ghost_.ring.clear();  // a flush
    } else if (state_.queue && addr >= state_.queue->first && addr <= state_.queue->last && a.write &&
               a.exception != kHostTxException) {
      // A slot another context filled and has not published yet: that
      // byte is gone before it was queued.
      for (const auto& [context, put] : ghost_.unpublished) {
        if (context != a.exception && put.first == addr) {
          broke("host queue: byte " + hex(put.second) + " stored in slot " +
                std::to_string(addr - state_.queue->first) + " overwritten by " + contextName(a.exception) +
                " before it was queued (lost)");
        }
      }
      // One entry per context is enough as long as each publishes a byte before storing the next;
      // a second store replaces the first.
      ghost_.unpublished[a.exception] = {addr, v};
    } else if (state_.queue && addr == state_.queueWrite && a.write && a.exception != kHostTxException) {
      // A byte is queued when the index that covers its slot is published.
      const auto old = byteAt(addr);
      const auto size = state_.queue->last - state_.queue->first + 1;
      if (const auto put = ghost_.unpublished.find(a.exception); old && put != ghost_.unpublished.end()) {
        // The slot was filled but the index does not move on, so the byte would never be sent.
        if (v == *old) {
          broke("host queue: byte " + hex(put->second.second) + " stored in slot " +
                std::to_string(put->second.first - state_.queue->first) +
                " and the write index left as it was (lost)");
        }
        ghost_.unpublished.erase(put);
      }
      // A published index runs from 1 to the size of the queue, so 0 appears only when the queue
      // is reset.
      if (v == 0) {
        ghost_.queue.clear();  // a flush
        ghost_.unpublished.clear();
      } else if (old && v != *old && v <= size) {
        if (const auto slot = byteAt(state_.queue->first + v - 1U)) {
          ghost_.queue.push_back(*slot);
        }
      }
    } else if (addr == state_.queueRead && a.write && thread) {
      ghost_.queue.clear();  // a flush
      ghost_.unpublished.clear();
    } else if (addr == chip::kHostTxFifo && a.write) {
      // Bytes sent by the transmit handler must come from the front of the queue. A direct write
      // by another context is in order only while nothing is queued, or it would overtake the
      // waiting bytes.
      if (a.exception == kHostTxException && state_.queue) {
        if (ghost_.queue.empty()) {
          broke("host queue: byte " + hex(v) + " sent that was not queued (duplicated)");
        } else if (ghost_.queue.front() != v) {
          broke("host queue: byte " + hex(v) + " sent where " + hex(ghost_.queue.front()) +
                " was next (lost or reordered)");
          while (!ghost_.queue.empty() && ghost_.queue.front() != v) {
            ghost_.queue.pop_front();
          }
        }
        if (!ghost_.queue.empty()) {
          ghost_.queue.pop_front();
        }
      } else if (!ghost_.queue.empty()) {
        broke("host port: byte " + hex(v) + " sent ahead of " + std::to_string(ghost_.queue.size()) +
              " queued (reordered)");
      }
      // Kept for check(), which compares it with what the host received.
      ghost_.sent.push_back(v);
    }
  }

  void onEvent(const board::Event& e) {
    if (e.as<board::ev::Packet>() != nullptr) {
      ++ghost_.packets;
    } else if (const auto* led = e.as<board::ev::Led>(); led != nullptr && !led->on) {
      ++ghost_.pulses;
    } else if (const auto* v = e.as<board::ev::Violation>()) {
      broke("violation: " + v->what);
    }
  }

  // Adds up the counts in the records, so that a repeat which only raises the count of an old
  // record is noticed too.
  static std::uint64_t total(const auto& records) {
    std::uint64_t n = 0;
    for (const auto& r : records) {
      n += r.count;
    }
    return n;
  }

  // Moves the pairs that can happen now from pending to the fork queue. Those that cannot stay
  // pending, and the pause at this instruction stays with them.
  void startAt(std::uint32_t pc) {
    auto& list = pending_[pc];
    for (auto it = list.begin(); it != list.end();) {
      if (possible(results_[*it].pair.exception)) {
        queue_.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    if (queue_.empty()) {
      return;
    }
    forkPc_ = pc;
    // Taken before anything is injected, so that it serves all pairs queued here. The ghost is
    // saved at the same instant, because after a restore the model and the firmware's memory must
    // agree again.
    board_.snapshot(start_);
    saved_ = ghost_;
    beginFork();
  }

  // Injects the cause of the pair at the front of the queue and sets the time of its check. It
  // expects the board to stand at the snapshot, either just taken or just restored.
  void beginFork() {
    ExplorePairResult& r = results_[queue_.front()];
    r.forked = true;
    r.at = board_.now();
    inFork_ = true;
    ++forks;
    forkStart_ = std::chrono::steady_clock::now();
    // The run may already have halts, strays or dropped bytes of its own. Only what comes on top
    // of these figures is charged to the fork.
    haltsAt_ = total(board_.halts());
    straysAt_ = total(board_.strays());
    droppedAt_ = board_.peripherals().hostTx().dropped();
    tries_ = 0;
    switch (r.pair.exception) {
      case kRadioRxException:
        board_.peripherals().radioRx().strayByte(kStrayByte);
        break;
      case kHostTxException:
        board_.nvic().pulse(chip::kHostTxIrq);
        break;
      default: {
        // An edge has no single call that stands for it: the event is emitted as for a scheduled
        // edge, and the pin is raised and lowered again 10 us later.
        const Cycles now = board_.now();
        board_.events().emit({now, board::ev::Edge{}});
        board_.pin(board::PinId::ExIsr).set(true, now);
        board_.sched().at(now + board::us(10),
                          [this] { board_.pin(board::PinId::ExIsr).set(false, board_.now()); });
        break;
      }
    }
    core_.interruptNow();
    // Stays at least one cycle before the run's end, so that the pause can still come; wanted()
    // made sure that this lies after the present time.
    checkpoint_ = std::min(board_.now() + options_.forkTime, duration_ - 1);
    core_.pauseAt(checkpoint_);
  }

  // Must run before endFork(), since it reads the board, the counters and the ghost as the fork
  // left them. It starts from the faults noted on the way and adds those seen only from the end
  // state.
  void check() {
    ExplorePairResult& r = results_[queue_.front()];
    r.broke = ghost_.broke;
    const auto addBroke = [&r](std::string what) {
      if (std::find(r.broke.begin(), r.broke.end(), what) == r.broke.end()) {
        r.broke.push_back(std::move(what));
      }
    };
    if (total(board_.halts()) > haltsAt_) {
      const board::HaltRecord& h = board_.halts().back();
      addBroke("halted: " + h.what + (h.where.empty() ? "" : " in " + h.where));
    }
    if (total(board_.strays()) > straysAt_) {
      addBroke("stray access: " + board_.describeAddress(board_.strays().back().first.addr));
    }
    if (board_.peripherals().hostTx().dropped() > droppedAt_) {
      addBroke("host port: a byte written into its full FIFO was dropped");
    }
    // Sent bytes the host does not have yet are no fault, as they may still be on the line. After
    // the first difference the rest would differ too, so only that one is reported.
    const auto& received = board_.hostPc().received();
    for (std::size_t i = 0; i < received.size(); ++i) {
      if (i >= ghost_.sent.size() || received[i].value != ghost_.sent[i]) {
        addBroke("host port: byte " + std::to_string(i) + " received as " + hex(received[i].value) +
                 (i < ghost_.sent.size() ? ", sent as " + hex(ghost_.sent[i]) : ", never sent"));
        break;
      }
    }
    // Inside a handler or a critical section the indices may lag behind the model without an
    // error.
    if (settled()) {
      checkCounts(addBroke);
    }
    if (r.pair.exception == kExIsrException) {
      // The times are unsigned, so an early check uses 0 instead of wrapping round. A check at 50
      // ms asks only for the packets and pulses the recording had by 49 ms.
      const Cycles t = board_.now() > kCountSlack ? board_.now() - kCountSlack : 0;
      const auto upTo = [t](const std::vector<Cycles>& v) {
        // The recorded times are in ascending order, so the position of the first later one is the
        // number up to and including t.
        return static_cast<std::uint64_t>(std::upper_bound(v.begin(), v.end(), t) - v.begin());
      };
      if (ghost_.packets < upTo(rec_.packets)) {
        addBroke("the extra edge cost a packet: " + std::to_string(ghost_.packets) + " delivered, " +
                 std::to_string(upTo(rec_.packets)) + " without it");
      }
      // A firmware that answered each edge of the run with a pulse owes one
      // for the extra edge too: one it forgets is a lost edge.
      const bool pulsePerEdge = rec_.edges > 0 && rec_.pulses.size() == rec_.edges;
      // With three edges and three pulses recorded, two of them by now, the fork must show at
      // least three. Where the recording did not give one pulse per edge, only the recorded number
      // is asked for.
      if (pulsePerEdge && ghost_.pulses < upTo(rec_.pulses) + 1) {
        addBroke("the extra edge was lost: " + std::to_string(ghost_.pulses) + " pulses, " +
                 std::to_string(upTo(rec_.pulses)) +
                 " without it, and the run without it gave one pulse per edge");
      } else if (ghost_.pulses < upTo(rec_.pulses)) {
        addBroke("the extra edge cost a pulse: " + std::to_string(ghost_.pulses) + " pulses, " +
                 std::to_string(upTo(rec_.pulses)) + " without it");
      }
    }
  }

  // Memory is read in whole words with the lowest byte first: for an address ending in 2 the word
  // is shifted right by 16 bits. The result is empty when the core cannot read the word.
  std::optional<std::uint8_t> byteAt(std::uint32_t addr) const {
    const auto w = core_.readWord(addr & ~3U);
    if (!w) {
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(*w >> (8 * (addr & 3U)));
  }

  // Compares the number of bytes the firmware's own indices claim with the number in the model.
  // This finds a damaged index even if no wrong byte has been taken or sent yet.
  template <class Add>
  void checkCounts(const Add& addBroke) const {
    if (state_.ring) {
      const auto size = static_cast<unsigned>(state_.ring->last - state_.ring->first + 1);
      const auto read = byteAt(state_.ringRead);
      const auto write = byteAt(state_.ringWrite);
      const auto loop = byteAt(state_.ringLoop);
      if (read && write && loop) {
        // With a size of 64, a write index of 3 and a read index of 60 this gives 7 bytes. Equal
        // indices mean either empty or full, and the loop flag tells which.
        unsigned n = (static_cast<unsigned>(*write) + size - *read) % size;
        if (n == 0 && *loop != 0) {
          n = size;
        }
        if (n != ghost_.ring.size()) {
          addBroke("receive ring: its indices count " + std::to_string(n) + " bytes, " +
                   std::to_string(ghost_.ring.size()) + " were put in and not taken");
        }
      }
    }
    if (state_.queue) {
      const auto size = static_cast<unsigned>(state_.queue->last - state_.queue->first + 1);
      const auto read = byteAt(state_.queueRead);
      const auto write = byteAt(state_.queueWrite);
      if (read && write) {
        // Equal indices mean an empty queue here. With a size of 16, read at 14 and write at 2,
        // the count is 2 + 16 - 14 = 4.
        unsigned n = 0;
        if (*read < *write) {
          n = static_cast<unsigned>(*write - *read);
        } else if (*read > *write) {
          n = static_cast<unsigned>(*write) + size - *read;
        }
        if (n != ghost_.queue.size()) {
          addBroke("host queue: its indices count " + std::to_string(n) + " bytes, " +
                   std::to_string(ghost_.queue.size()) + " were queued and not sent");
        }
      }
    }
  }

  // Puts the board and the ghost back to the same instant, then forks again for the next queued
  // pair or lets the run go on as if there had been no fork.
  void endFork() {
    board_.restore(start_);
    forkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - forkStart_).count();
    ghost_ = saved_;
    inFork_ = false;
    queue_.pop_front();
    if (!queue_.empty()) {
      beginFork();
      return;
    }
    // With no pair left at this instruction the run need not stop there again. Otherwise the pause
    // stays for pairs that were not possible this time.
    if (pending_[forkPc_].empty()) {
      core_.pauseBefore(forkPc_, false);
    }
  }

  Board& board_;
  EmuCore& core_;
  const Recorded& rec_;
  const SharedState& state_;
  const ExploreOptions& options_;
  Cycles duration_;
  std::vector<ExplorePairResult>& results_;
  std::map<std::uint32_t, std::vector<std::size_t>> pending_;  // by instruction
  // The front entry is the pair being forked now; it is removed only in endFork(), as check()
  // still needs it.
  std::deque<std::size_t> queue_;                              // to fork at this instruction
  std::uint32_t forkPc_ = 0;
  board::BoardSnapshot start_;
  Ghost ghost_;
  Ghost saved_;
  // While set, no new fork starts, broke() records, and time pauses count as checkpoints.
  bool inFork_ = false;
  std::chrono::steady_clock::time_point forkStart_;
  Cycles checkpoint_ = 0;
  unsigned tries_ = 0;
  std::uint64_t haltsAt_ = 0;
  std::uint64_t straysAt_ = 0;
  std::uint64_t droppedAt_ = 0;
};

struct WorkerFigures {
  std::size_t forks = 0;
  double forkSeconds = 0;
};

// Runs one worker's share on a board and core of its own. The results vector is common to all
// workers but needs no lock, since each writes only the entries whose indices are in its own list.
WorkerFigures forkPairs(const Scenario& s, const board::ImageFile& image, const board::EmuOptions& emuOptions,
                        const ExploreOptions& o, Cycles duration, const Recorded& rec,
                        const SharedState& state, std::vector<ExplorePairResult>& results,
                        const std::vector<std::size_t>& mine) {
  if (mine.empty()) {
    return {};
  }
  Board b(configFor(s, o));
  scheduleEdges(b, s);
  EmuCore core(image, emuOptions);
  Forker forker(b, core, rec, state, o, duration, results, mine);
  b.run(core, duration);
  // Each pass closes a fork in which the run returned. The loop ends when the run returns outside
  // a fork.
  while (forker.ended()) {
    b.resume(core);
  }
  return {forker.forks, forker.forkSeconds};
}

}  // namespace

std::size_t ExploreResult::failures() const {
  return static_cast<std::size_t>(
      std::count_if(pairs.begin(), pairs.end(), [](const ExplorePairResult& r) { return r.failed(); }));
}

// Records once, derives the pairs, then spreads them over threads that fork at them. Pairs never
// forked stay in the result as they were made.
ExploreResult explore(const Scenario& s, const board::ImageFile& image, const board::EmuOptions& emuOptions,
                      const ExploreOptions& options) {
  ExploreResult out;
  const Cycles duration = durationAndSeedFor(s, options.duration, std::nullopt).duration;
  const auto began = std::chrono::steady_clock::now();
  const Recorded rec = record(s, image, emuOptions, options, duration);
  const board::SourceMap map(image.path);
  const std::vector<ExplorePair> pairs = pairsOf(rec, image, map);
  std::set<std::uint32_t> pcs;
  for (const ExplorePair& p : pairs) {
    pcs.insert(p.pc);
    ExplorePairResult r;
    r.pair = p;
    out.pairs.push_back(std::move(r));
  }
  out.instructions = pcs.size();
  const auto recorded = std::chrono::steady_clock::now();
  out.recordSeconds = std::chrono::duration<double>(recorded - began).count();

  // Each worker takes whole instructions, so that one snapshot serves every
  // handler tried there; which worker ran a pair changes nothing of it.
  std::vector<std::size_t> chosen;
  // Here the pair's number serves as an index into out.pairs, as both follow the order of
  // pairsOf().
  for (const ExplorePairResult& r : out.pairs) {
    if (!options.onlyPair || *options.onlyPair == r.pair.number) {
      chosen.push_back(r.pair.number);
    }
  }
  std::map<std::uint32_t, unsigned> workerOf;
  for (const std::size_t i : chosen) {
    // The size is taken before the insertion, so new instructions are numbered 0, 1, 2 and so on;
    // one already present keeps its number.
    workerOf.emplace(out.pairs[i].pair.pc, static_cast<unsigned>(workerOf.size()));
  }
  // More workers than instructions would have nothing to do. At least one remains even without
  // pairs, so that the remainder below never divides by 0.
  const unsigned jobs =
      std::max(1U, std::min<unsigned>(options.jobs, static_cast<unsigned>(workerOf.size())));
  std::vector<std::vector<std::size_t>> parts(jobs);
  for (const std::size_t i : chosen) {
    // Deals the instructions out in turn: with five of them and two workers, the first gets 0, 2
    // and 4 and the second 1 and 3.
    parts[workerOf[out.pairs[i].pair.pc] % jobs].push_back(i);
  }
  const SharedState state(image.elf);
  // Each worker writes only its own slot here and in errors. These vectors and out.pairs must not
  // change size until the threads are joined.
  std::vector<WorkerFigures> forks(jobs);
  std::vector<std::exception_ptr> errors(jobs);
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([&, j] {
      try {
        forks[j] = forkPairs(s, image, emuOptions, options, duration, rec, state, out.pairs, parts[j]);
      } catch (...) {
        errors[j] = std::current_exception();
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  // Only after all threads are joined, because destroying a thread that is still joinable also
  // ends the program. If several failed, the lowest worker's error is the one reported.
  for (const std::exception_ptr& e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
  for (const WorkerFigures& f : forks) {
    out.forks += f.forks;
    out.inForkSeconds += f.forkSeconds;
  }
  out.workers = jobs;
  out.forkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - recorded).count();
  // Done last, since until here the numbers are indices into the full list.
  if (options.onlyPair) {
    std::erase_if(out.pairs, [&](const ExplorePairResult& r) { return r.pair.number != *options.onlyPair; });
  }
  return out;
}

}  // namespace tw::sim
