#include "tw/board/signals.h"

#include <algorithm>
#include <cmath>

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
  auto it = std::upper_bound(edges.begin(), edges.end(), t,
                             [](Cycles v, const std::pair<Cycles, bool>& e) { return v < e.first; });
  if (it == edges.begin()) {
    return true;
  }
  return std::prev(it)->second;
}

SerialChar SerialChar::uniform(Cycles start, double bitCycles, std::uint32_t bits, unsigned nbits,
                               unsigned stopBits) {
  SerialChar c;
  c.start = start;
  bool level = false;
  c.edges.emplace_back(start, false);
  const auto at = [&](unsigned k) {
    return start + static_cast<Cycles>(std::llround(bitCycles * static_cast<double>(k)));
  };
  for (unsigned i = 0; i < nbits; ++i) {
    const bool b = ((bits >> i) & 1U) != 0;
    if (b != level) {
      c.edges.emplace_back(at(1 + i), b);
      level = b;
    }
  }
  if (!level) {
    c.edges.emplace_back(at(1 + nbits), true);
  }
  c.end = at(1 + nbits + stopBits);
  return c;
}

DecodedChar decodeChar(const SerialChar& c, double bitCycles, double window) {
  DecodedChar d;
  const auto sample = [&](unsigned bit, bool& agree) {
    const double centre = (static_cast<double>(bit) + 0.5) * bitCycles;
    const double off = window * bitCycles;
    const bool a = c.levelAt(c.start + static_cast<Cycles>(std::llround(centre - off)));
    const bool b = c.levelAt(c.start + static_cast<Cycles>(std::llround(centre)));
    const bool e = c.levelAt(c.start + static_cast<Cycles>(std::llround(centre + off)));
    agree = (a == b) && (b == e);
    return (static_cast<int>(a) + static_cast<int>(b) + static_cast<int>(e)) >= 2;
  };
  bool agree = true;
  if (sample(0, agree) || !agree) {
    d.understood = false;
  }
  for (unsigned i = 0; i < 8; ++i) {
    const bool b = sample(1 + i, agree);
    if (!agree) {
      d.understood = false;
    }
    if (b) {
      d.value = static_cast<std::uint8_t>(d.value | (1U << i));
    }
  }
  const bool stop = sample(9, agree);
  if (!agree) {
    d.understood = false;
  }
  if (!stop) {
    d.framingError = true;
  }
  return d;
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
