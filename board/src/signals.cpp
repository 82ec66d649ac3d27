#include "tw/board/signals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace tw::board {

std::string_view pinName(PinId id) {
  switch (id) {
    case PinId::CmdPin:
      return "Cmd_pin";
    case PinId::CmdResp:
      return "CmdResp";
    case PinId::AckLed:
      return "ACKLed";
    case PinId::ExIsr:
      return "ExIsr";
    case PinId::Tx1:
      return "Tx_1";
    case PinId::Rx1:
      return "Rx_1";
    case PinId::PcTx:
      return "Pc_Tx";
  }
  return "?";
}

void Pin::set(bool level, Cycles t) {
  if (level == level_) {
    return;
  }
  level_ = level;
  for (SignalObserver* o : observers_) {
    o->onPin(id_, level, t);
  }
  for (auto& fn : listeners_) {
    fn(level, t);
  }
}

bool SerialChar::levelAt(Cycles t) const {
  if (t < start || t >= end) {
    return true;
  }
  // Last edge at or before t.
  const EdgeList& all = edges();
  auto it =
      std::upper_bound(all.begin(), all.end(), t, [](Cycles v, const SerialEdge& e) { return v < e.first; });
  if (it == all.begin()) {
    return true;
  }
  return std::prev(it)->second;
}

namespace {

// std::llround, for the offsets of a character's edges: every character the
// radio module sends has a handful, and the library call was a fair part of
// making one. For an offset that is not negative the whole part is exact, and
// so is what is left of it, so this rounds as llround does.
std::int64_t roundOffset(double x) {
  if (!(x >= 0.0 && x < 0x1p62)) {
    return std::llround(x);
  }
  const auto whole = static_cast<std::int64_t>(x);
  return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// Where bit time k of a character of uniform bit period begins, from its
// start (exact for a bit period of whole cycles).
Cycles bitOffset(double bitCycles, unsigned k) {
  return static_cast<Cycles>(roundOffset(bitCycles * static_cast<double>(k)));
}

// Whether a receiver at `bitCycles` per bit, sampling `window` bit times
// either side of each bit's centre, takes every sample of a character sent
// at `sentBit` per bit inside its own bit. Drift between the two rates is
// largest at the stop bit: if all three of its samples stay inside it, with
// a cycle of rounding to spare, every sample lands in its own bit.
bool uniformInside(double bitCycles, double sentBit, double window) {
  // Each receiver meets the same rates character after character, and the
  // two divisions were most of a character's decoding: the last few answers
  // are kept, one table per thread.
  struct Answer {
    double bitCycles = 0, sentBit = 0, window = 0;
    bool inside = false;
  };
  thread_local std::array<Answer, 4> answers{};
  thread_local unsigned nextSlot = 0;
  for (const Answer& a : answers) {
    if (a.bitCycles == bitCycles && a.sentBit == sentBit && a.window == window) {
      return a.inside;
    }
  }
  const double r = bitCycles / sentBit;
  const double margin = 1.0 / sentBit;
  const bool inside = (9.5 - window) * r >= 9.0 + margin && (9.5 + window) * r <= 10.0 - margin;
  answers[nextSlot] = {bitCycles, sentBit, window, inside};
  nextSlot = (nextSlot + 1) % answers.size();
  return inside;
}

}  // namespace

SerialChar SerialChar::uniform(Cycles start, double bitCycles, std::uint32_t bits, unsigned nbits,
                               unsigned stopBits) {
  if (1 + nbits + stopBits > kMaxBits) {
    throw std::invalid_argument("serial character: more bits than a character can have");
  }
  SerialChar c;
  c.setUniform(start, bitCycles, bits, nbits, stopBits);
  return c;
}

void SerialChar::setUniform(Cycles from, double bitCycles, std::uint32_t bits, unsigned nbits,
                            unsigned stopBits) {
  start = from;
  end = from + bitOffset(bitCycles, 1 + nbits + stopBits);
  uniformBit = bitCycles;
  uniformBits = bits;
  uniformDataBits = static_cast<std::uint8_t>(nbits);
  uniformEnd = end;
  madeFrom_ = {from, bitCycles, bits, nbits};
  edges_.clear();
  edgesMade_ = false;
}

void SerialChar::makeEdges() const {
  const Cycles from = madeFrom_.start;
  const unsigned nbits = madeFrom_.nbits;
  const auto at = [&](unsigned k) { return from + bitOffset(madeFrom_.bitCycles, k); };
  edges_.clear();
  edges_.emplace_back(from, false);
  // Bit k of `levels` is the line during bit time k (the start bit low);
  // only the changes within the start and data bits are visited.
  const std::uint64_t levels = std::uint64_t{madeFrom_.bits} << 1;
  for (std::uint64_t changes = (levels ^ (levels << 1)) & (((std::uint64_t{1} << nbits) - 1) << 1);
       changes != 0; changes &= changes - 1) {
    const auto k = static_cast<unsigned>(std::countr_zero(changes));
    edges_.emplace_back(at(k), ((levels >> k) & 1U) != 0);
  }
  if (((levels >> nbits) & 1U) == 0) {
    edges_.emplace_back(at(1 + nbits), true);
  }
  edgesMade_ = true;
  uniformEdges_ = edges_.size();
}

DecodedChar decodeChar(const SerialChar& c, double bitCycles, double window) {
  return decodeFrame(c, bitCycles, window, 0.5, 8);
}

DecodedChar decodeFrame(const SerialChar& c, double bitCycles, double window, double samplePoint,
                        unsigned dataBits) {
  // Every character crosses every receiver: sample times rise monotonically,
  // so one forward walk over the edges replaces a search per sample.
  DecodedChar d;
  dataBits = std::clamp(dataBits, 1U, 8U);
  if (c.isUniform() && c.uniformDataBits >= 8 && samplePoint == 0.5 && dataBits == 8) {
    if (uniformInside(bitCycles, c.uniformBit, window)) {
      d.value = static_cast<std::uint8_t>(c.uniformBits & 0xFFU);
      d.framingError = c.uniformDataBits >= 9 && ((c.uniformBits >> 8) & 1U) == 0;
      return d;
    }
  }
  const EdgeList& edges = c.edges();
  std::size_t next = 0;
  bool level = true;
  const auto levelAt = [&](double offset) {
    // Offsets are never negative, so adding a half and truncating rounds.
    const Cycles t = c.start + static_cast<Cycles>(offset + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    while (next < edges.size() && edges[next].first <= t) {
      level = edges[next].second;
      ++next;
    }
    return t >= c.end ? true : level;
  };
  const double off = window * bitCycles;
  const unsigned frame = dataBits + 2;  // start, data, stop
  bool bits[10];
  for (unsigned bit = 0; bit < frame; ++bit) {
    const double centre = (static_cast<double>(bit) + samplePoint) * bitCycles;
    const bool a = levelAt(centre - off);
    const bool b = levelAt(centre);
    const bool e = levelAt(centre + off);
    if (a != b || b != e) {
      d.understood = false;
    }
    bits[bit] = (static_cast<int>(a) + static_cast<int>(b) + static_cast<int>(e)) >= 2;
  }
  if (bits[0]) {
    d.understood = false;
  }
  for (unsigned i = 0; i < dataBits; ++i) {
    if (bits[1 + i]) {
      d.value = static_cast<std::uint8_t>(d.value | (1U << i));
    }
  }
  d.framingError = !bits[frame - 1];
  return d;
}

namespace {

double baud(double bitCycles) { return static_cast<double>(kBusHz) / bitCycles; }

// "2.50 % fast" for a bit time against a reference one.
std::string offBy(double bitCycles, double referenceBitCycles) {
  const double off = (referenceBitCycles / bitCycles - 1.0) * 100.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %% %s", std::fabs(off), off < 0 ? "slow" : "fast");
  return text;
}

std::string baudText(double bitCycles) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f baud", baud(bitCycles));
  return text;
}

}  // namespace

std::string describeRateMismatch(LinkSide receiver, LinkSide sender, double nominalBitCycles) {
  if (!(nominalBitCycles > 0)) {
    return std::string(sender.name) + " sends at " + baudText(sender.bitCycles) + ", " +
           offBy(sender.bitCycles, receiver.bitCycles) + " against " + std::string(receiver.name) + " at " +
           baudText(receiver.bitCycles);
  }
  const auto distance = [&](const LinkSide& s) {
    return std::fabs(std::log(s.bitCycles / nominalBitCycles));
  };
  const bool receiverOff = distance(receiver) >= distance(sender);
  const LinkSide& off = receiverOff ? receiver : sender;
  const LinkSide& other = receiverOff ? sender : receiver;
  return std::string(off.name) + " is off: " + baudText(off.bitCycles) + " for a nominal " +
         baudText(nominalBitCycles) + " (" + offBy(off.bitCycles, nominalBitCycles) + "), " +
         offBy(off.bitCycles, other.bitCycles) + " against " + std::string(other.name) + " at " +
         baudText(other.bitCycles) + " (" +
         (std::fabs(nominalBitCycles / other.bitCycles - 1.0) < 5e-5
              ? std::string("the nominal")
              : offBy(other.bitCycles, nominalBitCycles)) +
         ")";
}

void SerialLine::begin(Cycles start) {
  for (SignalObserver* o : observers_) {
    o->onSerialStart(id_, start);
  }
}

void SerialLine::send(const SerialChar& c) {
  for (SignalObserver* o : observers_) {
    o->onSerialChar(id_, c);
  }
  for (auto& fn : listeners_) {
    fn(c);
  }
}

}  // namespace tw::board
