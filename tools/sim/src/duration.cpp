/*
 * Turns text into simulated time and back, with Cycles as the common unit, and reads and prints
 * plain integers. All of it is integer arithmetic, so no time passes through floating point. The
 * parsers take the whole text or refuse it: parseDuration throws a message that quotes the input,
 * parseUnsigned returns nothing. Of the printers, the timestamp family cuts off below a
 * microsecond while formatDuration rounds.
 */
#include "tw/sim/duration.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tw::sim {

namespace {

struct Unit {
  std::string_view name;
  Cycles cycles;
};

// Names are matched exactly and in lower case, so "5S" is an unknown unit.
constexpr Unit kUnits[] = {
    {"us", board::kCyclesPerUs}, {"ms", board::kCyclesPerMs}, {"s", board::kBusHz},
    {"m", board::kBusHz * 60},   {"h", board::kBusHz * 3600},
};

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

Cycles parseDuration(std::string_view text) {
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      ++i;
    }
  };
  skipSpace();
  // The number as an integer mantissa and a count of fraction digits, so the
  // conversion stays exact.
  unsigned __int128 mantissa = 0;
  unsigned fractionDigits = 0;
  unsigned digits = 0;
  bool seenDot = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A second dot ends the number: "1.2.3" stops before ".3", which is then reported as
    // unexpected. ".5s" and "5.s" are both accepted, since one digit on either side is enough.
    if (c == '.' && !seenDot) {
      seenDot = true;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      break;
    }
    if (digits >= 30) {
      throw std::invalid_argument("too many digits in " + quoted(text));
    }
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    ++digits;
    if (seenDot) {
      ++fractionDigits;
    }
  }
  if (digits == 0) {
    if (i < text.size() && text[i] == '-') {
      throw std::invalid_argument("negative time " + quoted(text));
    }
    throw std::invalid_argument("expected a time such as 2.5s, 300ms or 1h, got " + quoted(text));
  }
  skipSpace();
  std::size_t unitStart = i;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) != 0) {
    ++i;
  }
  const std::string_view unitName = text.substr(unitStart, i - unitStart);
  skipSpace();
  if (i != text.size()) {
    throw std::invalid_argument("unexpected " + quoted(text.substr(i)) + " in time " + quoted(text));
  }
  // A number without a unit is in seconds.
  Cycles unit = board::kBusHz;
  if (!unitName.empty()) {
    bool found = false;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) {
        unit = u.cycles;
        found = true;
      }
    }
    if (!found) {
      throw std::invalid_argument("unknown unit " + quoted(unitName) + " in time " + quoted(text) +
                                  " (use us, ms, s, m or h)");
    }
  }
  unsigned __int128 scale = 1;
  for (unsigned k = 0; k < fractionDigits; ++k) {
    scale *= 10;
  }
  const unsigned __int128 product = mantissa * unit;
  // Adding half the scale rounds to the nearest cycle. For "2.5s" the mantissa is 25 and the scale
  // 10, giving (25 * kBusHz + 5) / 10.
  const unsigned __int128 cycles = (product + scale / 2) / scale;
  if (cycles > kMaxTime) {
    throw std::invalid_argument("time " + quoted(text) + " is longer than a year");
  }
  return static_cast<Cycles>(cycles);
}

// Takes decimal, 0x, 0b and 0o, the last in lower case only; a leading zero alone stays decimal,
// so "010" is ten. Signs, spaces, trailing text and values beyond 64 bits give no result. A bare
// "0x" is too short for a prefix and fails at the x.
std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
  int base = 10;
  std::size_t skip = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    skip = 2;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    skip = 2;
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
    base = 8;
    skip = 2;
  }
  std::uint64_t v = 0;
  const char* first = s.data() + skip;
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, v, base);
  if (ec != std::errc() || ptr != last || first == last) {
    return std::nullopt;
  }
  return v;
}

std::string formatTimestamp(Cycles t) {
  const Cycles whole = t / board::kBusHz;
  const Cycles micros = (t % board::kBusHz) / board::kCyclesPerUs;
  char buf[48];
  // Pads the seconds to four places so that timestamps line up in a column: 12.5 s prints as "
  // 12.500000". formatSeconds strips that padding again.
  std::snprintf(buf, sizeof buf, "%4llu.%06llu", static_cast<unsigned long long>(whole),
                static_cast<unsigned long long>(micros));
  return buf;
}

std::string formatSeconds(Cycles t) {
  const std::string padded = formatTimestamp(t);
  return padded.substr(padded.find_first_not_of(' '));
}

std::string formatTime(Cycles t) { return formatSeconds(t) + " s"; }

std::string formatDuration(Cycles t) {
  // whole.frac in `unit`, with `digits` decimals and trailing zeros dropped.
  const auto fixed = [](Cycles v, Cycles unit, unsigned digits, const char* name) {
    Cycles scale = 1;
    for (unsigned k = 0; k < digits; ++k) {
      scale *= 10;
    }
    // Computed in 128 bits because a long time multiplied by the scale could overflow 64, and
    // rounded to the nearest last digit.
    const auto scaled = static_cast<Cycles>((static_cast<unsigned __int128>(v) * scale + unit / 2) / unit);
    std::string out = std::to_string(scaled / scale);
    std::string frac = std::to_string(scaled % scale);
    // Restores leading zeros lost by to_string: 1.05 s leaves 50000, padded to 050000 and trimmed
    // to 05. Without this it would read 1.5 s.
    frac.insert(0, digits - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') {
      frac.pop_back();
    }
    if (!frac.empty()) {
      out += "." + frac;
    }
    return out + " " + name;
  };
  // Zero is sent here too, so it prints as "0 s" and not as microseconds.
  if (t >= board::kBusHz || t == 0) {
    return fixed(t, board::kBusHz, 6, "s");
  }
  if (t >= board::kCyclesPerMs) {
    return fixed(t, board::kCyclesPerMs, 3, "ms");
  }
  return fixed(t, board::kCyclesPerUs, 3, "us");
}

std::string formatCount(std::uint64_t n) {
  std::string digits = std::to_string(n);
  if (n < 10'000) {
    return digits;
  }
  // Goes from the right so that positions still to come do not shift: 1234567 becomes "1234 567",
  // then "1 234 567". Numbers of up to four digits stay unbroken.
  for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<std::size_t>(i), 1, ' ');
  }
  return digits;
}

}  // namespace tw::sim
