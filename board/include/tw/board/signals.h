// Pins and serial lines of the board, and what watches them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/board/time.h"

namespace tw::board {

enum class PinId : std::uint8_t { CmdPin, CmdResp, AckLed, ExIsr, Tx1, Rx1, PcTx };
inline constexpr PinId kAllPins[] = {PinId::CmdPin, PinId::CmdResp, PinId::AckLed, PinId::ExIsr,
                                     PinId::Tx1,    PinId::Rx1,     PinId::PcTx};
std::string_view pinName(PinId id);

class SignalObserver;

// One digital line with its level; listeners run on every change.
class Pin {
 public:
  Pin(PinId id, bool level) : id_(id), level_(level) {}
  PinId id() const { return id_; }
  bool level() const { return level_; }
  // Sets the level at time `t`; a write of the same level changes nothing.
  void set(bool level, Cycles t);
  void listen(std::function<void(bool level, Cycles t)> fn) { listeners_.push_back(std::move(fn)); }
  void observe(SignalObserver* o) { observers_.push_back(o); }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  PinId id_;
  bool level_;
  std::vector<std::function<void(bool, Cycles)>> listeners_;
  std::vector<SignalObserver*> observers_;
};

// (time, new level) of a serial line. A plain pair of fields, so that a
// character's storage for them needs no initialising; it converts from and
// compares with std::pair.
struct SerialEdge {
  Cycles first;
  bool second;
  SerialEdge() = default;
  constexpr SerialEdge(Cycles t, bool level) : first(t), second(level) {}
  constexpr SerialEdge(const std::pair<Cycles, bool>& p) : first(p.first), second(p.second) {}  // NOLINT
  friend constexpr auto operator<=>(const SerialEdge&, const SerialEdge&) = default;
};

// The edges of one character, held in place: characters cross the board by
// the million, and none of them costs an allocation. A character has at most
// a start bit, 16 data and extra bits, a stop bit and a glitch or two;
// adding beyond that throws std::length_error.
class EdgeList {
 public:
  static constexpr std::size_t kCapacity = 24;
  using value_type = SerialEdge;
  using iterator = SerialEdge*;
  using const_iterator = const SerialEdge*;

  EdgeList() = default;
  EdgeList(std::initializer_list<SerialEdge> edges) {
    for (const SerialEdge& e : edges) {
      push_back(e);
    }
  }
  // Only the edges in use are copied.
  EdgeList(const EdgeList& other) : size_(other.size_) {
    std::copy_n(other.edges_.begin(), size_, edges_.begin());
  }
  EdgeList& operator=(const EdgeList& other) {
    if (this != &other) {
      size_ = other.size_;
      std::copy_n(other.edges_.begin(), size_, edges_.begin());
    }
    return *this;
  }
  ~EdgeList() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return edges_.data(); }
  iterator end() { return edges_.data() + size_; }
  const_iterator begin() const { return edges_.data(); }
  const_iterator end() const { return edges_.data() + size_; }
  const SerialEdge& front() const { return edges_[0]; }
  const SerialEdge& back() const { return edges_[size_ - 1]; }
  const SerialEdge& operator[](std::size_t i) const { return edges_[i]; }
  SerialEdge& operator[](std::size_t i) { return edges_[i]; }

  void clear() { size_ = 0; }
  void push_back(const SerialEdge& e) {
    room();
    edges_[size_++] = e;
  }
  void emplace_back(Cycles t, bool level) { push_back(SerialEdge{t, level}); }
  iterator insert(const_iterator pos, const SerialEdge& e) {
    room();
    const auto at = static_cast<std::size_t>(pos - begin());
    std::copy_backward(begin() + at, end(), end() + 1);
    edges_[at] = e;
    ++size_;
    return begin() + at;
  }
  friend bool operator==(const EdgeList& a, const EdgeList& b) { return std::ranges::equal(a, b); }

 private:
  void room() const {
    if (size_ == kCapacity) {
      throw std::length_error("serial character: more edges than a character can have");
    }
  }
  std::array<SerialEdge, kCapacity> edges_;  // past size_ unused
  std::size_t size_ = 0;
};

// One character as it crossed a serial line: the line's level changes from
// the falling edge of the start bit to the end of the stop bit, in time
// order. The line is high before `start` and after `end`.
struct SerialChar {
  Cycles start = 0;
  Cycles end = 0;
  // The line's changes, the first (start, false). A character of uniform
  // bit period makes them when they are first asked for: receivers decode
  // most characters from their bits, and nothing else may look.
  const EdgeList& edges() const {
    if (!edgesMade_) {
      makeEdges();
    }
    return edges_;
  }
  EdgeList& edges() {
    if (!edgesMade_) {
      makeEdges();
    }
    return edges_;
  }
  // Set for a character of uniform bit period (uniformBit 0 otherwise):
  // receivers then decode it without sampling, as long as its edges and end
  // are still the ones made for it.
  double uniformBit = 0;
  std::uint32_t uniformBits = 0;
  std::uint8_t uniformDataBits = 0;
  Cycles uniformEnd = 0;
  bool isUniform() const {
    return uniformBit > 0 && (!edgesMade_ || edges_.size() == uniformEdges_) && end == uniformEnd;
  }

  bool levelAt(Cycles t) const;

  // Bit times of a uniform character: a start bit, 16 data and extra bits
  // and two stop bits at most.
  static constexpr unsigned kMaxBits = 19;
  // A character of uniform bit period: start bit, the given data and extra
  // bits (LSB first), then `stopBits` high bits; `1 + nbits + stopBits` at
  // most kMaxBits.
  static SerialChar uniform(Cycles start, double bitCycles, std::uint32_t bits, unsigned nbits,
                            unsigned stopBits = 1);
  // The same made in this one, whatever it held.
  void setUniform(Cycles from, double bitCycles, std::uint32_t bits, unsigned nbits, unsigned stopBits = 1);

 private:
  void makeEdges() const;

  // Made on demand for a uniform character, from what it was made with
  // (kept apart from the fields above, which anyone may change).
  mutable EdgeList edges_;
  mutable bool edgesMade_ = true;
  mutable std::size_t uniformEdges_ = 0;
  struct MadeFrom {
    Cycles start = 0;
    double bitCycles = 0;
    std::uint32_t bits = 0;
    unsigned nbits = 0;
  } madeFrom_;
};

// Samples a character the way a receiver running at `bitCycles` per bit does:
// three samples around the centre of each of the start bit, 8 data bits and
// the stop bit, `window` bit times either side. `understood` is false when a
// bit's samples disagree or the start bit is not low; `framingError` when the
// stop bit reads low.
struct DecodedChar {
  std::uint8_t value = 0;
  bool understood = true;
  bool framingError = false;
};
DecodedChar decodeChar(const SerialChar& c, double bitCycles, double window);
// The same for a receiver that samples each bit at `samplePoint` bit times
// after the bit's start (0.5: its centre) and takes `dataBits` (1 to 8) data
// bits before the stop bit; bits of the character beyond them are lost.
DecodedChar decodeFrame(const SerialChar& c, double bitCycles, double window, double samplePoint,
                        unsigned dataBits);

// One end of a serial link, for messages about its bit rate: "the module's
// receiver", "the chip's transmitter".
struct LinkSide {
  std::string_view name;
  double bitCycles = 0;
};
// Why a receiver misread a character sent at a uniform rate that it reads
// well at the sender's own rate, on one line: the side farther from the
// link's nominal bit time is named as off, with how far its rate lies from
// the nominal and from the other side's ("the module's receiver is off: 9840
// baud for a nominal 9600 baud (2.50 % fast), 2.34 % fast against the chip's
// transmitter at 9615 baud (0.16 % fast)"). Without a nominal (0): the
// sender's rate against the receiver's.
std::string describeRateMismatch(LinkSide receiver, LinkSide sender, double nominalBitCycles);

// A serial line: the sending side says when a character's start bit begins
// and hands over the finished character at its end; receivers get it then.
// Observers learn of the start, so that they may hold back what comes after
// it until the character arrives, however long it lasts.
class SerialLine {
 public:
  explicit SerialLine(PinId id) : id_(id) {}
  PinId id() const { return id_; }
  // At the start bit's falling edge, `start` being now; every edge of the
  // character sent next lies at or after it.
  void begin(Cycles start);
  void send(const SerialChar& c);
  void listen(std::function<void(const SerialChar&)> fn) { listeners_.push_back(std::move(fn)); }
  void observe(SignalObserver* o) { observers_.push_back(o); }

 private:
  PinId id_;
  std::vector<std::function<void(const SerialChar&)>> listeners_;
  std::vector<SignalObserver*> observers_;
};

class SignalObserver {
 public:
  virtual ~SignalObserver() = default;
  virtual void onPin(PinId /*pin*/, bool /*level*/, Cycles /*t*/) {}
  // A character began on `line` at `start`; it arrives through onSerialChar.
  virtual void onSerialStart(PinId /*line*/, Cycles /*start*/) {}
  virtual void onSerialChar(PinId /*line*/, const SerialChar& /*c*/) {}
};

}  // namespace tw::board
