/*
 * Implements the text layer of the gdb remote serial protocol: framing, escaping, hex conversion
 * and the parser for received bytes. framePacket escapes a payload and then sums the escaped form,
 * since the checksum covers the bytes as they travel. In the other direction PacketReader checks
 * that sum but hands the payload on still escaped, so a caller expecting binary data runs
 * unescapeBinary itself. The decoding functions return nullopt for malformed input instead of a
 * partial result.
 */
#include "tw/gdb/rsp.h"

#include <charconv>
#include <cstdio>

namespace tw::gdb {

namespace {

constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A raw '#' would end the packet early, '$' would look like a new one, and '*' in a reply means
// run-length encoding to gdb.
bool needsEscape(char c) { return c == '#' || c == '$' || c == kEscape || c == '*'; }

}  // namespace

std::uint8_t checksum(std::string_view payload) {
  unsigned sum = 0;
  for (const char c : payload) {
    sum += static_cast<unsigned char>(c);
  }
  // Modulo 256: "OK" is 0x4f + 0x4b = 0x9a, so it is framed as "$OK#9a".
  return static_cast<std::uint8_t>(sum & 0xFFU);
}

std::string escapeBinary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    if (needsEscape(c)) {
      out += kEscape;
      // '#' (0x23) becomes '}' and 0x03; the same XOR in unescapeBinary turns it back.
      out += static_cast<char>(static_cast<unsigned char>(c) ^ kEscapeXor);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescapeBinary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      out += data[i];
      continue;
    }
    // An escape character with nothing after it means the data was cut short.
    if (++i == data.size()) {
      return std::nullopt;
    }
    out += static_cast<char>(static_cast<unsigned char>(data[i]) ^ kEscapeXor);
  }
  return out;
}

std::string framePacket(std::string_view payload) {
  const std::string body = escapeBinary(payload);
  // Exactly '#', two digits and the terminating null.
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", checksum(body));
  return "$" + body + tail;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string toHex(std::string_view text) {
  return toHex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]);
    const int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::optional<std::uint64_t> parseHex(std::string_view text) {
  // Sixteen digits fill 64 bits, so the conversion below cannot overflow.
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // from_chars stops at the first character that is no digit, so "12,4" has to be caught by the
  // end pointer.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

std::string hexLe32(std::uint32_t v) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return toHex(bytes);
}

std::optional<std::uint32_t> parseHexLe32(std::string_view eightDigits) {
  if (eightDigits.size() != 8) {
    return std::nullopt;
  }
  const auto bytes = fromHex(eightDigits);
  if (!bytes) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
         static_cast<std::uint32_t>((*bytes)[2]) << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

// The state survives between calls, so a packet may arrive split at any byte. Finished items are
// appended to `out`, which is not cleared here.
void PacketReader::feed(std::string_view bytes, std::vector<Incoming>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          payload_.clear();
          state_ = State::Payload;
        } else if (c == '\x03') {
          out.push_back({Incoming::Kind::Interrupt, {}});
        } else if (c == '+') {
          out.push_back({Incoming::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Incoming::Kind::Nak, {}});
        }
        // Anything else between packets is line noise.
        break;
      case State::Payload:
        if (c == '#') {
          // Tested before the size limit, so a payload of exactly kMaxPacket bytes still passes.
          state_ = State::Sum1;
        } else if (payload_.size() == kMaxPacket) {
          payload_.clear();
          state_ = State::Skip;
        } else {
          payload_ += c;
        }
        break;
      case State::Sum1:
        // -1 records a bad first digit; the second one is consumed all the same, which keeps the
        // reader in step with the stream.
        sum_ = hexDigit(c) < 0 ? -1 : hexDigit(c) << 4;
        state_ = State::Sum2;
        break;
      case State::Sum2: {
        const int lo = hexDigit(c);
        const bool ok = sum_ >= 0 && lo >= 0 && (sum_ | lo) == checksum(payload_);
        out.push_back(
            {ok ? Incoming::Kind::Packet : Incoming::Kind::BadChecksum, ok ? payload_ : std::string{}});
        payload_.clear();
        state_ = State::Idle;
        break;
      }
      case State::Skip:
        if (c == '#') {
          state_ = State::SkipSum1;
        }
        break;
      case State::SkipSum1:
        // The checksum digits of an oversized packet are swallowed unchecked before TooLong is
        // reported, so they are not read as input between packets.
        state_ = State::SkipSum2;
        break;
      case State::SkipSum2:
        out.push_back({Incoming::Kind::TooLong, {}});
        state_ = State::Idle;
        break;
    }
  }
}

}  // namespace tw::gdb
