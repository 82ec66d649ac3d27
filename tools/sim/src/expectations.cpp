/*
 * Judges a finished run from its RunStats, which it only reads. evaluate() takes one expectation,
 * writes what was wanted and what was got as text, and sets ok. evaluateAll() does this for the
 * list in its given order, then appends implicit results: no halt and no violation unless the list
 * speaks of them itself, the image's exit status if there is one, and stray accesses if there are
 * some the list does not mention.
 */
#include "tw/sim/expectations.h"

#include <algorithm>
#include <cstdio>

#include "tw/board/hex.h"
#include "tw/sim/duration.h"

namespace tw::sim {

namespace {

// Needs at least one bound, since the last line reads the upper one whenever the lower is absent.
// Bounds 2 and 2 give "2", 2 and 5 give "from 2 to 5", and an upper bound of 5 alone gives "at
// most 5".
std::string rangeText(const CountRange& r) {
  if (r.min && r.max) {
    return *r.min == *r.max ? std::to_string(*r.min)
                            : "from " + std::to_string(*r.min) + " to " + std::to_string(*r.max);
  }
  return r.min ? "at least " + std::to_string(*r.min) : "at most " + std::to_string(*r.max);
}

// Both bounds are inclusive, and an absent one does not limit: with only a minimum of 3, the value
// 3 passes and 2 fails.
bool inRange(const CountRange& r, std::uint64_t v) {
  return (!r.min || v >= *r.min) && (!r.max || v <= *r.max);
}

std::string hexList(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i == 0 ? "" : ", ") + board::hexByte(bytes[i]);
  }
  return out + "]";
}

// "0x6E = 0x00"
std::string registerText(std::uint8_t reg, std::uint8_t value) {
  return board::hexByte(reg) + " = " + board::hexByte(value);
}

// Only the first halt is described and the others are counted, so three halts read as the first
// one "(and 2 more)".
std::string haltsText(const std::vector<board::HaltRecord>& halts) {
  if (halts.empty()) {
    return "no halt";
  }
  std::string out = describeHalt(halts.front());
  if (halts.size() > 1) {
    out += " (and " + std::to_string(halts.size() - 1) + " more)";
  }
  return out;
}

// One pulse per delivery (Packets) or per delivered greeting (Greetings), in
// the cycle of that delivery. A delivery whose cycle the run cut short may
// have given its pulse or not yet.
ExpectResult pulsesPerDelivery(ExpectResult r, PulseRule rule, const RunStats& s) {
  const bool greetingsOnly = rule == PulseRule::Greetings;
  r.wanted = greetingsOnly ? "one for every greeting delivered" : "one for every packet delivered";
  std::uint64_t owed = 0;
  std::string firstWrong;
  std::uint64_t wrong = 0;
  for (std::size_t i = 0; i < s.deliveries.size(); ++i) {
    const Delivery& d = s.deliveries[i];
    const unsigned want = (!greetingsOnly || d.greeting) ? 1U : 0U;
    owed += want;
    // A settled delivery must have exactly its due. One cut short may have less, but a pulse too
    // many is wrong in either case.
    const bool ok = d.settled ? d.pulses == want : d.pulses <= want;
    // The pulse added to owed above is taken back. Five settled packets with a pulse each and a
    // sixth cut short without one owe 5, so a total of 5 passes.
    if (!d.settled && d.pulses < want) {
      --owed;  // cut short before its pulse was due
    }
    if (!ok) {
      // The text keeps the first wrong delivery only. Its number counts all deliveries from 1,
      // also those that owe nothing under the greetings rule.
      if (wrong++ == 0) {
        firstWrong = "packet #" + std::to_string(i + 1) + " delivered at " + formatTime(d.t) + " gave " +
                     std::to_string(d.pulses) + " pulse" + (d.pulses == 1 ? "" : "s");
      }
    }
  }
  r.got = std::to_string(s.ledPulses) + " pulses for " + std::to_string(owed) +
          (greetingsOnly ? " greetings" : " packets");
  if (wrong > 0) {
    r.got += "; " + firstWrong;
    if (wrong > 1) {
      r.got += " (and " + std::to_string(wrong - 1) + " more deliveries off)";
    }
  }
  if (s.strayPulses > 0) {
    r.got += "; " + std::to_string(s.strayPulses) + " pulses with no packet in their cycle";
  }
  // The total is compared as well: with no wrong delivery and no stray pulse, the pulses of the
  // single deliveries add up to owed, so the run's own count has to agree with them.
  r.ok = wrong == 0 && s.strayPulses == 0 && s.ledPulses == owed;
  return r;
}

}  // namespace

ExpectResult evaluate(const Expectation& e, const RunStats& s) {
  ExpectResult r;
  r.name = e.key;
  // Sets wanted, got and ok together. It assigns got, so a case that adds detail to that text must
  // do so after this call.
  const auto count = [&](std::uint64_t v) {
    r.wanted = rangeText(e.count);
    r.got = std::to_string(v);
    r.ok = inRange(e.count, v);
  };
  switch (e.kind) {
    case ExpectKind::LedPulses:
      // The delivery rules do not use the count range. The result passed on already carries its
      // name.
      if (e.pulses != PulseRule::Count) {
        return pulsesPerDelivery(r, e.pulses, s);
      }
      count(s.ledPulses);
      break;
    case ExpectKind::Packets:
      count(s.packets);
      break;
    case ExpectKind::Frames:
      count(s.frames);
      break;
    case ExpectKind::Reads:
      count(s.reads);
      break;
    case ExpectKind::Writes:
      count(s.writes);
      break;
    case ExpectKind::Refusals:
      count(s.refusals);
      break;
    case ExpectKind::LineErrors:
      count(s.lineErrors);
      break;
    case ExpectKind::Violations:
      count(s.violations.size());
      if (!s.violations.empty()) {
        r.got +=
            " (the first at " + formatTime(s.violations.front().t) + ": " + s.violations.front().what + ")";
      }
      break;
    case ExpectKind::StrayAccesses:
      // This counts recorded places, not accesses; those summed up in straysElsewhere do not enter
      // the count.
      count(s.strays.size());
      if (!s.strays.empty()) {
        r.got += " (the first " + describeStray(s.strays.front()) + ")";
      }
      break;
    case ExpectKind::Edges:
      count(s.edges);
      break;
    case ExpectKind::HostByteCount:
      count(s.hostBytes.size());
      break;
    case ExpectKind::HostBytes:
      r.wanted = hexList(e.bytes);
      r.got = hexList(s.hostBytes);
      // Length, order and values must all match; an empty list wants that no byte was sent.
      r.ok = e.bytes == s.hostBytes;
      break;
    case ExpectKind::ConfiguredBy:
      r.wanted = e.time ? "by " + formatTime(*e.time) : "never";
      r.got = s.configuredAt
                  ? "configured at " + formatTime(*s.configuredAt)
                  : "not configured (" + std::to_string(s.configWritesDone) + " of 8 writes acknowledged)";
      // The deadline itself is still in time. Without a time the expectation is turned round, and
      // being configured at all fails it.
      r.ok = e.time ? (s.configuredAt && *s.configuredAt <= *e.time) : !s.configuredAt;
      // It holds by the firmware's acknowledgements; what the module did
      // not carry out is said beside them.
      if (!s.configNotCarriedOut.empty()) {
        r.got += " as the firmware sees it; " + notCarriedOutText(s.configNotCarriedOut);
      }
      break;
    case ExpectKind::NoHalt:
      r.wanted = "no halt";
      r.got = haltsText(s.halts);
      r.ok = s.halts.empty();
      break;
    case ExpectKind::Halt: {
      const char* names[] = {"any halt", "a hang", "a breakpoint", "a fault"};
      // Indexed by the number of the HaltExpect value, so the texts must stay in the order of that
      // enum.
      r.wanted = names[static_cast<int>(e.halt)];
      r.got = haltsText(s.halts);
      // One halt of the wanted kind is enough, wherever it stands in the list. The got text
      // describes the first halt, which may be of another kind.
      r.ok = std::any_of(s.halts.begin(), s.halts.end(), [&](const board::HaltRecord& h) {
        switch (e.halt) {
          case HaltExpect::Any:
            return true;
          case HaltExpect::Hang:
            return h.kind == board::HaltKind::Hang;
          case HaltExpect::Breakpoint:
            return h.kind == board::HaltKind::Breakpoint;
          case HaltExpect::Fault:
            return h.kind == board::HaltKind::Fault;
        }
        return false;
      });
      break;
    }
    case ExpectKind::ModuleRegisters: {
      // Starts true and is only ever lowered, so the loop goes through all registers and lists the
      // matching ones beside the wrong ones.
      r.ok = true;
      for (const auto& [reg, value] : e.registers) {
        const std::uint8_t got = s.moduleRegisters.at(reg);
        r.registers.push_back({reg, value, got});
        r.ok = r.ok && got == value;
        const std::string sep = r.wanted.empty() ? "" : ", ";
        r.wanted += sep + registerText(reg, value);
        r.got += sep + registerText(reg, got);
      }
      break;
    }
    case ExpectKind::LedPulseLength: {
      r.wanted = e.minLength == e.maxLength
                     ? formatDuration(e.minLength)
                     : formatDuration(e.minLength) + " to " + formatDuration(e.maxLength);
      // Must come before the search below: for an empty list minmax_element returns the end, which
      // may not be dereferenced.
      if (s.pulseLengths.empty()) {
        r.got = "no complete pulse";
        r.ok = false;
        break;
      }
      const auto [lo, hi] = std::minmax_element(s.pulseLengths.begin(), s.pulseLengths.end());
      r.got = *lo == *hi ? formatDuration(*lo) : formatDuration(*lo) + " to " + formatDuration(*hi);
      // If the shortest and the longest pulse fit, so do those between. With limits of 90 and 110
      // ms, pulses from 95 to 112 ms fail by the longest.
      r.ok = *lo >= e.minLength && *hi <= e.maxLength;
      break;
    }
  }
  return r;
}

std::vector<ExpectResult> evaluateAll(const std::vector<Expectation>& expect, const RunStats& stats) {
  std::vector<ExpectResult> out;
  out.reserve(expect.size() + 3);
  // These record which subjects the list covers itself. A stated expectation replaces the implicit
  // check even when it allows more, such as a range that permits two violations.
  bool haltStated = false;
  bool violationsStated = false;
  bool straysStated = false;
  for (const Expectation& e : expect) {
    out.push_back(evaluate(e, stats));
    haltStated = haltStated || e.kind == ExpectKind::Halt || e.kind == ExpectKind::NoHalt;
    violationsStated = violationsStated || e.kind == ExpectKind::Violations;
    straysStated = straysStated || e.kind == ExpectKind::StrayAccesses;
  }
  // Goes through evaluate() so that the texts match those of a stated no_halt; the implicit mark
  // has to be set afterwards on the stored result.
  if (!haltStated) {
    Expectation e;
    e.kind = ExpectKind::NoHalt;
    e.key = "no_halt";
    out.push_back(evaluate(e, stats));
    out.back().implicit = true;
  }
  if (!violationsStated) {
    ExpectResult r;
    r.name = "no_violation";
    r.wanted = "no violation";
    r.implicit = true;
    r.ok = stats.violations.empty();
    if (r.ok) {
      r.got = "none";
    } else {
      const auto& v = stats.violations.front();
      r.got = std::to_string(stats.violations.size()) +
              (stats.violations.size() == 1 ? " violation" : " violations") + ", the first at " +
              formatTime(v.t) + ": " + v.what;
    }
    out.push_back(std::move(r));
  }
  // Listed whenever the image ended the run itself, which only a test image
  // with semihosting does: its status is its own verdict.
  if (stats.exitStatus) {
    // No stated expectation replaces this one: a status other than 0 fails even where a halt was
    // expected and came.
    ExpectResult r;
    r.name = "exit_status";
    r.wanted = "exit status 0";
    r.got = "exit status " + std::to_string(*stats.exitStatus) + " at " + formatTime(stats.exitAt);
    r.implicit = true;
    r.ok = *stats.exitStatus == 0;
    out.push_back(std::move(r));
  }
  // Checked always, listed only when it fails: a clean run's results (and
  // its event log) stay as they were before the board reported strays.
  if (!straysStated && !stats.strays.empty()) {
    ExpectResult r;
    r.name = "no_stray_access";
    r.wanted = "no stray access";
    r.implicit = true;
    r.ok = false;
    // Accesses at places beyond the records come only after those.
    const std::size_t n = stats.strays.size();
    r.got = std::to_string(n) + (n == 1 ? " place" : " places") + " with stray accesses";
    if (stats.straysElsewhere > 0) {
      r.got += " (and " + std::to_string(stats.straysElsewhere) + " accesses at further places)";
    }
    r.got += ", the first " + describeStray(stats.strays.front());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tw::sim
