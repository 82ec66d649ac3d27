// The GDB remote serial protocol's packet layer: framing ($payload#cs),
// checksums, the escape of binary data, hex, and a reader that turns a byte
// stream into packets, acknowledgements and interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::gdb {

// The largest payload either side sends; advertised in qSupported. A packet
// longer than this is refused rather than buffered without bound.
inline constexpr std::size_t kMaxPacket = 0x4000;

std::uint8_t checksum(std::string_view payload);
// `$payload#cs`, with `#`, `$`, `}` and `*` in the payload escaped.
std::string framePacket(std::string_view payload);

// Binary data as X packets and escaped payloads carry it: `}` then the byte
// xor 0x20. Empty when the data ends inside an escape.
std::optional<std::string> unescapeBinary(std::string_view data);
std::string escapeBinary(std::string_view data);

std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view text);
// Pairs of hex digits; empty on an odd length or a character that is no digit.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
// A hex number of at most 64 bits; empty when `text` is empty, too long or
// not all hex.
std::optional<std::uint64_t> parseHex(std::string_view text);
// A 32-bit value as gdb shows target registers: 8 hex digits, little endian.
std::string hexLe32(std::uint32_t v);
std::optional<std::uint32_t> parseHexLe32(std::string_view eightDigits);

// What arrives from the client, in order.
struct Incoming {
  enum class Kind : std::uint8_t {
    Packet,       // a well-formed packet; `payload` holds it, escapes unresolved
    Interrupt,    // 0x03 outside a packet: Ctrl-C
    Ack,          // '+'
    Nak,          // '-': resend the last packet
    BadChecksum,  // a packet whose checksum did not match: answer '-'
    TooLong,      // a packet longer than kMaxPacket, dropped: answer '-'
  };
  Kind kind = Kind::Packet;
  std::string payload;
};

class PacketReader {
 public:
  // Feeds raw bytes; appends each complete item to `out`.
  void feed(std::string_view bytes, std::vector<Incoming>& out);

 private:
  enum class State : std::uint8_t { Idle, Payload, Sum1, Sum2, Skip, SkipSum1, SkipSum2 };
  State state_ = State::Idle;
  std::string payload_;
  int sum_ = 0;
};

}  // namespace tw::gdb
