#include "tw/sim/text.h"

#include <cstdint>

namespace tw::sim {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How one step through the text reads: a character of `length` bytes with
// code point `cp`, or (`cp` empty) an ill-formed piece of `length` bytes.
struct Step {
  std::size_t length = 1;
  bool valid = false;
  std::uint32_t cp = 0;
};

// One character at `at`, by the table of well-formed sequences: the second
// byte's range depends on the first (no overlong forms, no surrogates,
// nothing above U+10FFFF); later bytes are 0x80 to 0xBF.
Step stepAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[at + i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    return {1, true, b0};
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    low = b0 == 0xE0 ? 0xA0 : 0x80;
    high = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    low = b0 == 0xF0 ? 0x90 : 0x80;
    high = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false, 0};
  }
  std::uint32_t cp = b0 & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= s.size()) {
      return {i, false, 0};
    }
    const std::uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      return {i, false, 0};
    }
    cp = (cp << 6) | (b & 0x3FU);
  }
  return {length, true, cp};
}

bool allowed(std::uint32_t cp) {
  if (cp == '\t' || cp == '\n') {
    return true;
  }
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    return false;
  }
  return cp != 0xFFFE && cp != 0xFFFF;
}

bool plainAscii(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<std::uint8_t>(c);
    if ((b < 0x20 && c != '\t' && c != '\n') || b >= 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isCleanText(std::string_view s) {
  if (plainAscii(s)) {
    return true;
  }
  for (std::size_t at = 0; at < s.size();) {
    const Step step = stepAt(s, at);
    if (!step.valid || !allowed(step.cp)) {
      return false;
    }
    at += step.length;
  }
  return true;
}

std::string cleanText(std::string_view s) {
  if (isCleanText(s)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t at = 0; at < s.size();) {
    const Step step = stepAt(s, at);
    if (step.valid && step.cp == '\r' && at + 1 < s.size() && s[at + 1] == '\n') {
      // A line end written the other way: the line feed alone.
    } else if (step.valid && allowed(step.cp)) {
      out.append(s.substr(at, step.length));
    } else {
      out += kReplacement;
    }
    at += step.length;
  }
  return out;
}

void writeClean(std::ostream& out, std::string_view s) {
  if (isCleanText(s)) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
  } else {
    out << cleanText(s);
  }
}

namespace {

std::string markup(std::string_view s, bool attribute) {
  const std::string clean = cleanText(s);
  std::string out;
  out.reserve(clean.size());
  for (const char c : clean) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += attribute ? "&apos;" : "'";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string markupText(std::string_view s) { return markup(s, false); }

std::string markupAttribute(std::string_view s) { return markup(s, true); }

}  // namespace tw::sim
