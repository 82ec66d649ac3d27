// What happened on the board, as the timeline, the event log and the
// scenario expectations see it: one struct per kind of event, each with just
// the fields its kind has, and an Event that holds one of them with its time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tw/board/time.h"

namespace tw::board {

enum class FrameKind : std::uint8_t { Read, Write, Malformed };
enum class HaltKind : std::uint8_t { Breakpoint, Hang, Fault };

// "breakpoint", "hang" or "fault", as timelines, logs and scenarios name them.
std::string_view haltKindName(HaltKind kind);

using Bytes = std::vector<std::uint8_t>;

namespace ev {

// A frame the firmware sent, as the module took it.
struct Frame {
  Bytes bytes;
  FrameKind kind = FrameKind::Malformed;
  std::optional<std::uint8_t> reg;    // reads and writes
  std::optional<std::uint8_t> value;  // writes: the value; reads: what the register held
  bool operator==(const Frame&) const = default;
};

// Bytes the module sent in answer to a frame.
struct Answer {
  Bytes bytes;
  bool operator==(const Answer&) const = default;
};

// Bytes the module delivered as an over-the-air packet.
struct Packet {
  Bytes bytes;
  bool operator==(const Packet&) const = default;
};

// Bytes the module sent unasked: a burst, or the lone character a line
// fault spoilt when nothing else was on its way.
struct Unsolicited {
  Bytes bytes;
  bool lineFault = false;
  // Sent right before an answer (a stray-bytes fault): its time follows the
  // frame's, not the scenario's clock.
  bool beforeAnswer = false;
  bool operator==(const Unsolicited&) const = default;
};

struct Led {
  bool on = false;
  bool operator==(const Led&) const = default;
};

struct CmdPin {
  bool level = false;
  bool operator==(const CmdPin&) const = default;
};

struct CmdResp {
  bool level = false;
  bool operator==(const CmdResp&) const = default;
};

// A rising edge on ExIsr.
struct Edge {
  bool operator==(const Edge&) const = default;
};

// One byte the host PC received.
struct HostByte {
  std::uint8_t byte = 0;
  bool operator==(const HostByte&) const = default;
};

// A character that its receiver did not understand; `text` starts with the
// line's name.
struct LineError {
  std::string text;
  std::optional<std::uint8_t> value;  // as the receiver read it, where it keeps one
  bool operator==(const LineError&) const = default;
};

// The run halted, hung or faulted (the first time at this place).
struct Halt {
  HaltKind kind = HaltKind::Hang;
  std::string what;
  std::uint32_t code = 0;
  // The code the CPU was in, as far as the core can tell: the firmware
  // function on the host build; on the image the function with its source
  // file and line and the chain of callers. Empty when unknown.
  std::string where{};
  bool operator==(const Halt&) const = default;
};

// A breach of a contract: the module's, or the chip's.
struct Violation {
  std::string what;
  Bytes bytes;
  bool operator==(const Violation&) const = default;
};

// An access inside a device model's window that no register takes: an
// address no register names, or a register there that does not take this
// direction. Reads of it give 0, writes change nothing.
struct StrayAccess {
  std::string device;  // the model, as the bus names it
  std::uint32_t addr = 0;
  unsigned width = 8;  // bits
  bool write = false;
  std::uint32_t value = 0;         // the data of the access: written, or what the read returned
  std::optional<std::string> reg;  // the register at the address that refused the direction
  bool operator==(const StrayAccess&) const = default;
};

}  // namespace ev

using EventBody =
    std::variant<ev::Frame, ev::Answer, ev::Packet, ev::Unsolicited, ev::Led, ev::CmdPin, ev::CmdResp,
                 ev::Edge, ev::HostByte, ev::LineError, ev::Halt, ev::Violation, ev::StrayAccess>;

struct Event {
  Cycles t = 0;
  EventBody body;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&body);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(body);
  }
  bool operator==(const Event&) const = default;
};

// The event's type as the event log names it: "frame", "cmd_pin", ...
std::string_view eventTypeName(const EventBody& body);

// Overloaded lambdas for std::visit: a visit that leaves out a kind does not
// compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// "write of 0x12 (8 bits) to 0x40010080 in digital blocks", with the
// register that refused it, as timelines and verdicts say it.
std::string describeStray(const ev::StrayAccess& s);

// A breach of a contract at `t`, as models and the board report it.
Event violationEvent(Cycles t, std::string what, Bytes bytes = {});

// A fan-out of event listeners; the board owns one.
class EventBus {
 public:
  void listen(std::function<void(const Event&)> fn) { listeners_.push_back(std::move(fn)); }
  void emit(const Event& e) const {
    const bool heard = emitted_ < heard_;
    ++emitted_;
    if (heard) {
      return;
    }
    for (const auto& fn : listeners_) {
      fn(e);
    }
  }
  // Events emitted so far: the position of a log that keeps them all.
  std::uint64_t emitted() const { return emitted_; }
  // Outputs that are not listeners (waveforms, console text, bus accesses
  // recorded for coverage) ask before each thing they are told: false while
  // the run goes again over what they had.
  bool fresh() const { return ++told_ > toldHeard_; }
  // Every event and output so far has been heard: a run gone back to a
  // snapshot tells those again, exactly, on its way past them, and only
  // what comes after them reaches the listeners and the outputs.
  void heardAll() {
    heard_ = std::max(heard_, emitted_);
    toldHeard_ = std::max(toldHeard_, told_);
  }

  friend struct SnapshotAccess;  // saves and restores the state (snapshot.cpp)
 private:
  std::vector<std::function<void(const Event&)>> listeners_;
  mutable std::uint64_t emitted_ = 0;
  std::uint64_t heard_ = 0;
  mutable std::uint64_t told_ = 0;
  std::uint64_t toldHeard_ = 0;
};

}  // namespace tw::board
