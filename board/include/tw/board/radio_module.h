// The radio module on the radio port and the Cmd_pin/CmdResp lines: command
// frames in, answers and over-the-air packets out, with settable timing and
// faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tw/board/random.h"
#include "tw/board/time.h"
#include "tw/board/wiring.h"

namespace tw::board {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNack = 0x15;
inline constexpr std::uint8_t kFrameHeader = 0xFF;
inline constexpr std::uint8_t kEscape = 0xFE;     // also the read command byte
inline constexpr std::uint8_t kStatusReg = 0xC6;  // bit 0: a packet waits
inline constexpr std::uint8_t kPacketWaitingBit = 0x01;
inline constexpr std::uint8_t kDeliverReg = 0xC7;
inline constexpr std::uint8_t kDeliverValue = 0x30;  // 0xC7 := 0x30 delivers a packet
inline constexpr std::size_t kPacketSize = 7;

// A packet that arrives over the air at `at`.
struct PacketArrival {
  Cycles at = 0;
  std::vector<std::uint8_t> bytes;  // kPacketSize bytes
  friend bool operator==(const PacketArrival&, const PacketArrival&) = default;
};

// Faults that pick frames. `reg` -1 matches every register. A fault applies to
// the next `count` matching frames whose end lies at or after `from`, or to
// each such frame with the chance `rate`. Every entry that matches a frame
// applies to it and counts it, so entries combine. A malformed frame is
// refused anyway; only the answer length faults with `reg` -1 see it.

// Which of the frames (or deliveries) a fault matches it applies to.
struct Picks {
  unsigned count = 1;          // the next `count` of them
  std::optional<double> rate;  // instead: each of them with this chance
  // A count converts, as settings have always been given.
  constexpr Picks(unsigned n = 1) : count(n) {}
  static constexpr Picks withRate(double p) {
    Picks x(0);
    x.rate = p;
    return x;
  }
  friend bool operator==(const Picks&, const Picks&) = default;
};

// Answers the next `count` matching frames with NACK.
struct RefuseFault {
  int reg = -1;
  Picks picks = 1;
  Cycles from = 0;
  friend bool operator==(const RefuseFault&, const RefuseFault&) = default;
};

// Answers with `byte` where ACK would go, for the next `count` matching
// frames. The frame is not carried out (a write stores nothing).
struct AnswerByteFault {
  int reg = -1;
  Picks picks = 1;
  Cycles from = 0;
  std::uint8_t byte = 0x41;
  friend bool operator==(const AnswerByteFault&, const AnswerByteFault&) = default;
};

// Appends `bytes` to the next `count` matching answers.
struct ExtraAnswerBytesFault {
  int reg = -1;
  Picks picks = 1;
  Cycles from = 0;
  std::vector<std::uint8_t> bytes{0x00};
  friend bool operator==(const ExtraAnswerBytesFault&, const ExtraAnswerBytesFault&) = default;
};

// Sends `bytes` unasked right before the answer to the next `count` matching
// frames, within the time CmdResp is high for that answer: a firmware that
// takes the first byte after the frame takes a stray one.
struct StrayBytesFault {
  int reg = -1;
  Picks picks = 1;
  Cycles from = 0;
  std::vector<std::uint8_t> bytes{0x00};
  friend bool operator==(const StrayBytesFault&, const StrayBytesFault&) = default;
};

// Drops the last `drop` bytes of the next `count` matching answers.
struct MissingAnswerBytesFault {
  int reg = -1;
  Picks picks = 1;
  Cycles from = 0;
  unsigned drop = 1;
  static constexpr unsigned kMaxDrop = 3;  // all of a read's answer
  friend bool operator==(const MissingAnswerBytesFault&, const MissingAnswerBytesFault&) = default;
};

// Appends `bytes` to the next `count` packet deliveries starting at or after
// `from` (or to each such delivery with the chance `rate`).
struct ExtraPacketBytesFault {
  Picks picks = 1;
  Cycles from = 0;
  std::vector<std::uint8_t> bytes{0x00};
  friend bool operator==(const ExtraPacketBytesFault&, const ExtraPacketBytesFault&) = default;
};

// Drops the last `drop` bytes of the next `count` packet deliveries.
struct MissingPacketBytesFault {
  Picks picks = 1;
  Cycles from = 0;
  unsigned drop = 1;
  static constexpr auto kMaxDrop = static_cast<unsigned>(kPacketSize);
  friend bool operator==(const MissingPacketBytesFault&, const MissingPacketBytesFault&) = default;
};

// Bytes the module sends unasked, starting at `at` (after whatever it is
// sending then).
struct UnsolicitedBurst {
  Cycles at = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UnsolicitedBurst&, const UnsolicitedBurst&) = default;
};

// A disturbance on the module's transmit line at `at`. It spoils the next
// character the module sends; when the module has nothing to send then, it
// sends `byte` alone, spoilt.
//   Framing: the stop bit is low (the chip's receiver reports 0x08).
//   Noise: a short glitch in the middle of the first data bit, so that a
//          receiver's three samples of it disagree (0x10); the value stays.
enum class LineFaultKind : std::uint8_t { Framing, Noise };
struct LineFault {
  Cycles at = 0;
  LineFaultKind kind = LineFaultKind::Framing;
  std::uint8_t byte = 0x00;
  friend bool operator==(const LineFault&, const LineFault&) = default;
};

// Spoils each character the module starts sending at or after `from` with
// the chance `rate`.
struct RandomLineFault {
  double rate = 0;
  Cycles from = 0;
  LineFaultKind kind = LineFaultKind::Framing;
  friend bool operator==(const RandomLineFault&, const RandomLineFault&) = default;
};

// A time the module takes: fixed, or drawn afresh each time from
// [min, max].
struct TimeRange {
  Cycles min = 0;
  Cycles max = 0;
  // A fixed time converts, as settings have always been given.
  constexpr TimeRange(Cycles fixed = 0) : min(fixed), max(fixed) {}
  constexpr TimeRange(Cycles lo, Cycles hi) : min(lo), max(hi) {}
  constexpr bool fixed() const { return min == max; }
  friend constexpr bool operator==(const TimeRange&, const TimeRange&) = default;
};

// How far the module's bit rate lies off its nominal one, as a fraction
// (0.015: 1.5 % fast, its bits 1.5 % shorter): fixed, or drawn once per run
// from [min, max].
struct RateError {
  double min = 0;
  double max = 0;
  friend bool operator==(const RateError&, const RateError&) = default;
};

struct ModuleConfig {
  // From the end of a frame to the first answer byte. Answers go out in the
  // order of their frames whatever is drawn.
  TimeRange answerDelay = ms(2);
  // From the end of the 0xC7 := 0x30 write frame to the first packet byte.
  // The packet (seven characters, 7.3 ms) has to end after the firmware's
  // 300 ms wait after the write, so at least 292.731 ms: the firmware's first
  // look at CmdResp after its wait must find it low, or it waits for ever.
  TimeRange packetDelay = ms(400);
  // From Cmd_pin going high to CmdResp going low after a packet.
  TimeRange cmdPinReaction = us(50);
  // The module's own nominal bit time (9600 baud), its error, and the
  // sampling window of its receiver, in bit times either side of a bit's
  // centre.
  double bitCycles = 2500.0;
  RateError baudError;
  double sampleWindow = 0.3;

  // Power-up register values other than 0 (bit 0 of 0xC6 follows the packet
  // queue whatever is given here).
  std::map<std::uint8_t, std::uint8_t> registers;
  std::vector<PacketArrival> packets;

  std::vector<RefuseFault> refusals;
  std::vector<AnswerByteFault> answerBytes;
  std::vector<ExtraAnswerBytesFault> extraAnswerBytes;
  std::vector<StrayBytesFault> strayBytes;
  std::vector<MissingAnswerBytesFault> missingAnswerBytes;
  std::vector<ExtraPacketBytesFault> extraPacketBytes;
  std::vector<MissingPacketBytesFault> missingPacketBytes;
  std::vector<UnsolicitedBurst> unsolicited;
  std::vector<LineFault> lineFaults;
  std::vector<RandomLineFault> randomLineFaults;
  friend bool operator==(const ModuleConfig&, const ModuleConfig&) = default;
};

// What the entries of a fault kind pick to strike.
enum class FaultPicks : std::uint8_t {
  FramesByRegister,  // frames, by `reg`: the next `count` of them, or each with a `rate`, from `from`
  Deliveries,        // packet deliveries, the same way but for `reg`
  Characters,        // each character the module starts sending, with a `rate`, from `from`
  Times,             // once each, at `at`
};

// What a fault kind declares besides where its entries are kept.
struct FaultKindInfo {
  std::string_view key;  // its list under `faults` in a scenario
  FaultPicks picks;
  std::string_view stream;  // the name of its random stream; empty where it draws nothing
  std::string_view item;    // one of its entries, as the scenario loader's messages name it
  std::string_view doc;     // what it does, in the one line the docs show
};

template <class Fault>
struct FaultKind : FaultKindInfo {
  using Entry = Fault;
  std::vector<Fault> ModuleConfig::*member;
};

template <class Fault>
constexpr FaultKind<Fault> faultKind(std::string_view key, FaultPicks picks,
                                     std::vector<Fault> ModuleConfig::*member, std::string_view stream,
                                     std::string_view item, std::string_view doc) {
  return {{key, picks, stream, item, doc}, member};
}

// Every fault kind, in the order a scenario's `faults` lists them: adding a
// kind is its settings above, an entry here and what it does in the module.
// The stream names key every random run: renaming one changes them all. Two
// kinds share `line_faults`, told apart by `at` and `rate`.
inline constexpr std::tuple kFaultKinds{
    faultKind("refusals", FaultPicks::FramesByRegister, &ModuleConfig::refusals, "refusals", "a refusal",
              "answer NACK"),
    faultKind("answer_bytes", FaultPicks::FramesByRegister, &ModuleConfig::answerBytes, "answer_bytes",
              "an answer_bytes fault", "answer with `byte` where ACK belongs; the frame is not carried out"),
    faultKind("extra_answer_bytes", FaultPicks::FramesByRegister, &ModuleConfig::extraAnswerBytes,
              "extra_answer_bytes", "an extra_answer_bytes fault", "append bytes to an answer"),
    faultKind("stray_bytes", FaultPicks::FramesByRegister, &ModuleConfig::strayBytes, "stray_bytes",
              "a stray_bytes fault",
              "send bytes unasked right before an answer, while CmdResp is high for it"),
    faultKind("missing_answer_bytes", FaultPicks::FramesByRegister, &ModuleConfig::missingAnswerBytes,
              "missing_answer_bytes", "a missing_answer_bytes fault",
              "drop the last `drop` bytes (1 to 3) of an answer"),
    faultKind("extra_packet_bytes", FaultPicks::Deliveries, &ModuleConfig::extraPacketBytes,
              "extra_packet_bytes", "an extra_packet_bytes fault",
              "append bytes to a delivery (count or rate, from, bytes)"),
    faultKind("missing_packet_bytes", FaultPicks::Deliveries, &ModuleConfig::missingPacketBytes,
              "missing_packet_bytes", "a missing_packet_bytes fault",
              "drop the last `drop` bytes (1 to 7) of a delivery"),
    faultKind("unsolicited", FaultPicks::Times, &ModuleConfig::unsolicited, "", "an unsolicited burst",
              "bytes sent unasked at `at` (`bytes` or ASCII `text`)"),
    faultKind("line_faults", FaultPicks::Times, &ModuleConfig::lineFaults, "", "a line fault",
              "spoil the next character the module sends after `at`: framing (stop bit low, the default) or "
              "noise"),
    faultKind("line_faults", FaultPicks::Characters, &ModuleConfig::randomLineFaults, "line_faults",
              "a line fault",
              "with `rate` instead, spoil each character it starts sending at or after `from` "
              "with that chance"),
};
inline constexpr std::size_t kFaultKindCount = std::tuple_size_v<decltype(kFaultKinds)>;

// The columns every kind has, as one array.
inline constexpr auto kFaultKindInfos = std::apply(
    [](const auto&... kind) { return std::array<FaultKindInfo, sizeof...(kind)>{kind...}; }, kFaultKinds);

namespace fault_kinds_detail {
template <class F, std::size_t... I>
constexpr void forEach(F& f, std::index_sequence<I...> /*places*/) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}
}  // namespace fault_kinds_detail

// Calls `f` with each kind's place in the table as a constant
// (std::integral_constant), so that what it does with a kind may depend on
// the kind's columns at compile time.
template <class F>
constexpr void forEachFaultKind(F&& f) {
  fault_kinds_detail::forEach(f, std::make_index_sequence<kFaultKindCount>{});
}

// The place in the table of the kind whose entries are `Fault`s.
template <class Fault>
constexpr std::size_t faultKindIndex() {
  std::size_t found = kFaultKindCount;
  forEachFaultKind([&](auto i) {
    if constexpr (std::is_same_v<typename std::tuple_element_t<i, decltype(kFaultKinds)>::Entry, Fault>) {
      found = i;
    }
  });
  return found;
}

namespace fault_kinds_detail {

// What each kind's entries must hold for what it picks, each stream named
// once, and the kinds of one key side by side.
consteval bool agree() {
  bool ok = true;
  forEachFaultKind([&](auto i) {
    using Fault = typename std::tuple_element_t<i, decltype(kFaultKinds)>::Entry;
    constexpr FaultPicks picks = std::get<i>(kFaultKinds).picks;
    constexpr bool counted = requires(Fault f) {
      f.picks;
      f.from;
    };
    constexpr bool byRegister = requires(Fault f) { f.reg; };
    constexpr bool random = requires(Fault f) {
      f.rate;
      f.from;
    };
    constexpr bool timed = requires(Fault f) { f.at; };
    ok = ok && byRegister == (picks == FaultPicks::FramesByRegister);
    ok = ok && counted == (picks == FaultPicks::FramesByRegister || picks == FaultPicks::Deliveries);
    ok = ok && random == (picks == FaultPicks::Characters);
    ok = ok && timed == (picks == FaultPicks::Times);
    ok = ok && std::get<i>(kFaultKinds).stream.empty() == (picks == FaultPicks::Times);
    ok = ok && faultKindIndex<Fault>() == i;
  });
  for (std::size_t a = 0; a < kFaultKindCount; ++a) {
    for (std::size_t b = a + 1; b < kFaultKindCount; ++b) {
      const FaultKindInfo& x = kFaultKindInfos[a];
      const FaultKindInfo& y = kFaultKindInfos[b];
      ok = ok && (x.stream.empty() || x.stream != y.stream);
      ok = ok && (x.key != y.key || b == a + 1);
    }
  }
  return ok;
}
static_assert(agree(), "a fault kind's columns disagree with its entries or with another kind");

}  // namespace fault_kinds_detail

struct ModuleCounters {
  std::uint64_t frames = 0;     // well-formed frames taken
  std::uint64_t refusals = 0;   // NACKs given, malformed frames included
  std::uint64_t malformed = 0;  // malformed frames
  std::uint64_t packetsDelivered = 0;
  std::uint64_t lineErrors = 0;    // characters not understood or with a low stop bit
  std::uint64_t ignoredBytes = 0;  // arrived while Cmd_pin was high
  std::uint64_t skippedBytes = 0;  // outside a frame
  std::uint64_t violations = 0;    // breaches of the module's contract, each also a violation event
};

class RadioModule {
 public:
  // Throws std::invalid_argument for a setting it cannot honour (a packet of
  // the wrong size, a bit time of 0, a rate outside [0, 1]). Every random
  // choice comes from `seed`.
  RadioModule(Wiring wiring, ModuleConfig config, std::uint64_t seed = 1);
  ~RadioModule();
  RadioModule(const RadioModule&) = delete;
  RadioModule& operator=(const RadioModule&) = delete;

  // A packet of kPacketSize bytes arriving over the air at `at` (not before
  // now). Throws std::invalid_argument otherwise.
  void schedulePacket(Cycles at, std::vector<std::uint8_t> bytes);

  std::uint8_t reg(std::uint8_t r) const { return regs_[r]; }
  // Bit 0 of 0xC6 stays with the packet queue.
  void setReg(std::uint8_t r, std::uint8_t v);
  // Write frames of register `r` it carried out (an acknowledged write's
  // answer may be lost, a refusal covered by a stray ACK).
  std::uint32_t writesCarriedOut(std::uint8_t r) const { return writesCarriedOut_[r]; }

  const ModuleCounters& counters() const { return counters_; }
  std::size_t packetsWaiting() const { return waiting_.size(); }
  const ModuleConfig& config() const { return config_; }
  // The bit time it sends and samples at, its error applied.
  double bitCycles() const { return bitCycles_; }
  // Random choices drawn so far, the bit rate's at power-up included.
  std::uint64_t randomDraws() const;

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  // The kinds also key their characters' random choices (chunkKey): keep
  // their values.
  enum class ChunkKind : std::uint8_t {
    Answer = 0,
    Packet = 1,
    Unsolicited = 2,
    LoneCharacter = 3,
    Stray = 4
  };
  struct Chunk {
    ChunkKind kind = ChunkKind::Answer;
    std::vector<std::uint8_t> bytes;
    std::uint64_t key = 0;  // what its characters' random choices are keyed on
  };
  enum class ParseState : std::uint8_t { Idle, Length, Body };

  // What a chunk's characters are keyed on, by kind, so that an answer and a
  // packet never share keys.
  static std::uint64_t chunkKey(ChunkKind kind, std::uint64_t key) {
    return combineKey(static_cast<std::uint64_t>(kind) + 1, key);
  }

  // The module as a whole (radio_module.cpp).
  void checkPacket(Cycles at, const std::vector<std::uint8_t>& bytes) const;
  void scheduleNextPacket();
  void packetArrives();
  void updateStatusBit();
  void lineError(const std::string& what);
  void violation(std::string what, std::vector<std::uint8_t> bytes);

  // Frame parsing (module_frames.cpp).
  void onCharacter(const SerialChar& c);
  void onByte(std::uint8_t b, Cycles start);
  void startFrame(Cycles start);
  void resetFrame();
  void frameDone();
  void malformed();

  // Fault picking (module_faults.cpp).
  void setUpFaults(std::uint64_t seed);
  std::uint64_t frameKey(int value);
  // What a refusal or an answer byte fault puts where ACK would go.
  std::optional<std::uint8_t> leadFault(int reg, Cycles now, std::uint64_t key);
  // Adds to and drops from `bytes` what the answer faults that pick it say;
  // returns the stray bytes that go out before it.
  std::vector<std::uint8_t> answerFaults(std::vector<std::uint8_t>& bytes, int reg, Cycles now,
                                         std::uint64_t key);
  void deliveryFaults(std::vector<std::uint8_t>& bytes, Cycles now, std::uint64_t key);
  // The kind of the first random line fault that strikes a character.
  std::optional<LineFaultKind> randomLineFault(Cycles start, std::uint64_t key) const;

  // Answers and deliveries (module_answers.cpp).
  void answer(std::vector<std::uint8_t> bytes, int reg, std::uint64_t key);
  void answerDue();
  void requestDelivery(Cycles now);
  void startDelivery();
  void releaseDelivery();
  void lowerAfterPacket();
  void lowerCmdResp();
  void finishChunk(Chunk& chunk);
  void updateCmdResp();
  bool cmdRespAt(Cycles t) const;

  // The transmitter (module_transmitter.cpp).
  void enqueue(Chunk chunk);
  void sendNext();
  void charSent();
  // Into `c`: the character on the line is made where it stays until it
  // ends, not copied there.
  void makeChar(SerialChar& c, Cycles start, std::uint8_t value, std::uint64_t key);
  void lineFaultAt(const LineFault& f, std::size_t index);

  Wiring w_;
  ModuleConfig config_;
  ModuleCounters counters_;
  std::array<std::uint8_t, 256> regs_{};
  std::array<std::uint32_t, 256> writesCarriedOut_{};
  double bitCycles_ = 0;

  // Random choices: one stream per fault entry and per time range. A frame's
  // choices are keyed on its content (its bytes and the value a read
  // answers), on how many runs of that content came before, and on its place
  // in its own run of identical frames. A run of idle polls one poll longer
  // leaves the choices of every other frame as they were, and so does a
  // fault that strikes elsewhere; a refused write repeated draws afresh.
  struct Streams {
    RandomStream answerDelay, packetDelay, cmdPinReaction;
  };
  Streams streams_;
  // Per fault kind (faultKindIndex), one stream per entry.
  std::array<std::vector<RandomStream>, kFaultKindCount> faultStreams_;
  std::uint64_t powerUpDraws_ = 0;               // the bit rate's error, drawn as the module is made
  std::map<std::uint64_t, std::uint64_t> runs_;  // runs of identical frames so far, by content
  bool framesKeyed_ = true;                      // whether anything draws on a frame's key
  std::uint64_t lastContent_ = 0;
  std::uint64_t lastRuns_ = 0;    // runs_[lastContent_]
  std::uint64_t repeat_ = 0;      // place of the latest frame in its run
  std::uint64_t deliveries_ = 0;  // started
  Cycles lastAnswerAt_ = 0;

  // Receiver.
  ParseState state_ = ParseState::Idle;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> spareBytes_;  // of the last answer sent, for the next one
  std::size_t bodyLength_ = 0;
  // Why the frame under way breaches the contract, when it started while
  // CmdResp was high; reported with its bytes once it ends.
  std::string busyStart_;

  // Transmitter: chunks ready to go, sent in order, back to back.
  std::deque<Chunk> txQueue_;
  bool txBusy_ = false;
  Chunk current_;
  std::size_t txIndex_ = 0;
  std::deque<LineFault> pendingLineFaults_;  // each spoils the next character
  SerialChar txChar_;                        // the character on the line
  // Scheduled answers, in the order they fire, each with the stray bytes that
  // go out right before it.
  struct DueAnswer {
    Chunk answer;
    std::vector<std::uint8_t> stray;
  };
  std::deque<DueAnswer> dueAnswers_;

  // CmdResp is high while an answer is owed or a delivered packet waits for
  // Cmd_pin.
  unsigned answersOwed_ = 0;
  bool awaitingCmdPin_ = false;
  bool lowerScheduled_ = false;
  bool deliveryPending_ = false;
  bool deliveryHeld_ = false;  // due while an answer was owed
  // The latest changes of CmdResp (time, new level), oldest first: enough to
  // tell its level when a character that has just ended began.
  std::deque<std::pair<Cycles, bool>> respChanges_;

  std::deque<std::vector<std::uint8_t>> waiting_;
  // The scenario's packets in order of arrival, the next to schedule, and the
  // first of their places in the scheduler's order.
  std::vector<std::size_t> packetOrder_;
  std::size_t nextPacket_ = 0;
  std::uint64_t packetPlaces_ = 0;
};

}  // namespace tw::board
