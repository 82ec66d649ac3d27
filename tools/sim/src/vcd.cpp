#include "tw/sim/vcd.h"

#include <algorithm>
#include <utility>

#include "tw/board/board.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

using board::PinId;

bool isSerial(PinId p) { return p == PinId::Tx1 || p == PinId::Rx1 || p == PinId::PcTx; }

// VCD identifiers are printable characters from ! to ~, so one character serves up to 94 wires;
// wire 2 is #.
char ident(std::size_t wire) { return static_cast<char>('!' + wire); }

// The comment as one line of valid UTF-8 in which no `$end` can close it
// early: a dollar sign reads as its full-width form.
std::string commentText(std::string_view s) {
  std::string out;
  for (const char c : cleanText(s)) {
    if (c == '$') {
      out += "\xEF\xBC\x84";  // U+FF04
    } else {
      out += (c == '\n' || c == '\t') ? ' ' : c;
    }
  }
  return out;
}

}  // namespace

std::optional<unsigned> parseTimescale(std::string_view text) {
  const std::pair<std::string_view, unsigned> kScales[] = {
      {"1ns", 1}, {"10ns", 10}, {"100ns", 100}, {"1us", 1000}};
  for (const auto& [name, ns] : kScales) {
    if (text == name) {
      return ns;
    }
  }
  return std::nullopt;
}

VcdWriter::VcdWriter(std::ostream& out, const std::string& comment, unsigned tickNs, bool irqs)
    : out_(out),
      comment_(commentText(comment)),
      tickNs_(tickNs),
      irqs_(irqs),
      wires_(irqs ? kMaxWires : kPinWires) {}

void VcdWriter::onStart(board::Board& board) {
  std::array<bool, std::size(board::kAllPins)> initial{};
  for (std::size_t i = 0; i < initial.size(); ++i) {
    const PinId p = board::kAllPins[i];
    // Serial lines start at their idle level, high, because their wires follow characters and not
    // pin events.
    initial[i] = isSerial(p) ? true : board.pin(p).level();
  }
  begin(initial);
  board.observe(this);
  if (irqs_) {
    // The callback holds this writer and the board by address, so both must outlive its last call.
    board.nvic().watch([this, &board](std::uint32_t requested, std::uint32_t active) {
      irqsChanged(board.now(), requested, active);
    });
  }
}

void VcdWriter::irqsChanged(Cycles t, std::uint32_t requested, std::uint32_t active) {
  if (finished_) {
    return;
  }
  // Both wires of each interrupt are pushed even if only one changed; writeBefore leaves out
  // levels that are already in the file.
  for (std::size_t k = 0; k < std::size(kVcdIrqs); ++k) {
    const std::uint32_t bit = 1U << kVcdIrqs[k];
    const std::size_t wire = kPinWires + 2 * k;
    push(t, wire, (requested & bit) != 0);
    push(t, wire + 1, (active & bit) != 0);
  }
  writeSettled();
}

void VcdWriter::onEnd(Cycles end) { finish(end); }

void VcdWriter::begin(const std::array<bool, std::size(board::kAllPins)>& initial) {
  std::copy(initial.begin(), initial.end(), level_.begin());
  out_ << "$comment " << comment_ << " $end\n";
  out_ << "$version tarnwick-sim $end\n";
  // VCD allows only 1, 10 or 100 of a unit, so 1000 ns has to be written as 1 us.
  out_ << "$timescale " << (tickNs_ == 1000 ? "1 us" : std::to_string(tickNs_) + " ns") << " $end\n";
  out_ << "$scope module board $end\n";
  for (std::size_t i = 0; i < kPinWires; ++i) {
    out_ << "$var wire 1 " << ident(i) << ' ' << board::pinName(board::kAllPins[i]) << " $end\n";
  }
  if (irqs_) {
    out_ << "$scope module interrupts $end\n";
    for (std::size_t k = 0; k < std::size(kVcdIrqs); ++k) {
      const std::string irq = "irq" + std::to_string(kVcdIrqs[k]);
      out_ << "$var wire 1 " << ident(kPinWires + 2 * k) << ' ' << irq << "_request $end\n";
      out_ << "$var wire 1 " << ident(kPinWires + 2 * k + 1) << ' ' << irq << "_active $end\n";
    }
    out_ << "$upscope $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < wires_; ++i) {
    out_ << (level_[i] ? '1' : '0') << ident(i) << '\n';
  }
  out_ << "$end\n";
  begun_ = true;
}

void VcdWriter::push(Cycles t, std::size_t wire, bool level) {
  // Nothing may land before what is already written; holding back behind
  // open characters makes that a safeguard only.
  if (anyWritten_ && t < written_) {
    t = written_;
  }
  // seq_ numbers changes in order of arrival. Order matters among equal times, since writeBefore
  // lets the last change taken for a wire win.
  queue_.push(Change{t, seq_++, static_cast<std::uint8_t>(wire), level});
  if (t > latest_) {
    latest_ = t;
  }
}

void VcdWriter::onPin(PinId pin, bool level, Cycles t) {
  // The serial lines are drawn from their characters, which carry every bit.
  if (isSerial(pin) || finished_) {
    return;
  }
  // The pin's value serves as its wire number, so it must match the pin's place in kAllPins, which
  // begin uses for the names.
  push(t, static_cast<std::size_t>(pin), level);
  writeSettled();
}

void VcdWriter::onSerialStart(PinId line, Cycles start) {
  if (!finished_) {
    // An open start holds the horizon back. With a character begun at 100 and a pin change at 150,
    // the change waits, as an edge at 120 may still be delivered.
    open_.at(static_cast<std::size_t>(line)).push_back(start);
  }
}

void VcdWriter::onSerialChar(PinId line, const board::SerialChar& c) {
  if (finished_) {
    return;
  }
  bool level = true;
  for (const auto& [t, v] : c.edges()) {
    push(t, static_cast<std::size_t>(line), v);
    level = v;
  }
  // The line is idle high after the character, whatever its last bit was.
  if (!level) {
    push(c.end, static_cast<std::size_t>(line), true);
  }
  if (c.end > latest_) {
    latest_ = c.end;
  }
  auto& open = open_.at(static_cast<std::size_t>(line));
  const auto it = std::find(open.begin(), open.end(), c.start);
  if (it != open.end()) {
    open.erase(it);
  }
  writeSettled();
}

// Every change still to come lies at or after the latest one seen (pins
// change at the present, characters start there) or after the start of a
// character under way. Whole nanoseconds before that are final.
void VcdWriter::writeSettled() {
  Cycles horizon = latest_;
  for (const auto& starts : open_) {
    for (const Cycles start : starts) {
      horizon = std::min(horizon, start);
    }
  }
  writeBefore(cyclesToTicks(horizon, tickNs_));
}

// Writes the changes of nanoseconds before `horizonNs`; those at one
// nanosecond collapse to the wire's final level there.
void VcdWriter::writeBefore(std::uint64_t horizonNs) {
  // Strictly less, because more changes may still fall in the horizon's own tick.
  while (!queue_.empty() && cyclesToTicks(queue_.top().t, tickNs_) < horizonNs) {
    const Cycles t = queue_.top().t;
    const std::uint64_t ns = cyclesToTicks(t, tickNs_);
    std::array<int, kMaxWires> final{};
    final.fill(-1);
    while (!queue_.empty() && cyclesToTicks(queue_.top().t, tickNs_) == ns) {
      const Change c = queue_.top();
      queue_.pop();
      final.at(c.wire) = c.level ? 1 : 0;
      written_ = c.t;
    }
    anyWritten_ = true;
    bool stamped = false;
    for (std::size_t i = 0; i < wires_; ++i) {
      // A wire that rises and falls back within one tick ends at its old level and is left out; if
      // no wire differs, the tick gets no time stamp either.
      if (final[i] < 0 || (final[i] == 1) == level_[i]) {
        continue;
      }
      if (!stamped) {
        // begin has already written #0, so changes in tick 0 follow the initial values without a
        // second stamp.
        if (ns != 0) {
          out_ << '#' << ns << '\n';
        }
        stamped = true;
      }
      level_[i] = final[i] == 1;
      out_ << final[i] << ident(i) << '\n';
    }
    if (stamped) {
      lastNs_ = ns;
    }
  }
}

void VcdWriter::finish(Cycles end) {
  if (finished_) {
    return;
  }
  // Without onStart there is no header yet; it is written now from level_ so that the output is
  // still a complete VCD file.
  if (!begun_) {
    std::array<bool, kPinWires> pins{};
    std::copy_n(level_.begin(), kPinWires, pins.begin());
    begin(pins);
  }
  // The largest horizon drains the queue. A character still under way has delivered no edges, so
  // nothing of it is drawn.
  writeBefore(~std::uint64_t{0});
  const std::uint64_t endNs = cyclesToTicks(end, tickNs_);
  // A closing stamp stretches the waveform to the end of the run, unless the last written change
  // is already there.
  if (endNs > lastNs_) {
    out_ << '#' << endNs << '\n';
  }
  out_.flush();
  finished_ = true;
}

}  // namespace tw::sim
