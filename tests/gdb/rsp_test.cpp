// The packet layer on its own: framing, checksums, escapes, hex, and the
// reader's answer to everything a client (or line noise) can send.
#include "tw/gdb/rsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::gdb {
namespace {

using Kind = Incoming::Kind;

// Feeds all the bytes to a fresh reader in one call, so no state carries over from one case to the
// next.
std::vector<Incoming> read(std::string_view bytes) {
  PacketReader r;
  std::vector<Incoming> out;
  r.feed(bytes, out);
  return out;
}

// The checksum is the sum of the payload bytes modulo 256, in two hex digits: 'O' 0x4f plus 'K'
// 0x4b gives 9a. An escaped byte is sent as '}' and then the byte XOR 0x20, so '#' 0x23 becomes
// 0x03.
TEST(Rsp, FramesWithChecksumAndEscapes) {
  EXPECT_EQ(framePacket("OK"), "$OK#9a");
  EXPECT_EQ(framePacket(""), "$#00");
  // '#', '$', '}' and '*' never appear bare inside a packet.
  EXPECT_EQ(framePacket("a#b$c}d*"),
            "$a}\x03"
            "b}\x04"
            "c}]d}\x0a#ec");
  // The sum runs over the escaped bytes as they go on the wire, not over the original '#'.
  EXPECT_EQ(checksum("}\x03"), static_cast<std::uint8_t>(0x7D + 0x03));
}

TEST(Rsp, BinaryDataRoundTripsThroughTheEscape) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  const std::string escaped = escapeBinary(all);
  EXPECT_EQ(escaped.find('#'), std::string::npos);
  EXPECT_EQ(escaped.find('$'), std::string::npos);
  EXPECT_EQ(unescapeBinary(escaped), all);
  EXPECT_FALSE(unescapeBinary("ab}").has_value());  // ends inside an escape
}

TEST(Rsp, HexHelpersRefuseWhatIsNotHex) {
  EXPECT_EQ(toHex(std::string_view("\x01\xAB")), "01ab");
  EXPECT_EQ(fromHex("01aB"), (std::vector<std::uint8_t>{0x01, 0xAB}));
  EXPECT_FALSE(fromHex("0").has_value());
  EXPECT_FALSE(fromHex("0g").has_value());
  // Digits read most significant first, unlike hexLe32 below, which writes register values in
  // target byte order: 0x20007FF8 becomes f8 7f 00 20.
  EXPECT_EQ(parseHex("1fffff80"), 0x1FFFFF80U);
  // Empty, a bad first character, a trailing space, and 17 digits, one more than 64 bits can hold.
  for (const char* bad : {"", "x1", "1 ", "12345678901234567"}) {
    EXPECT_FALSE(parseHex(bad).has_value()) << bad;
  }
  EXPECT_EQ(hexLe32(0x20007FF8U), "f87f0020");
  EXPECT_EQ(parseHexLe32("f87f0020"), 0x20007FF8U);
  EXPECT_FALSE(parseHexLe32("f87f00").has_value());
}

TEST(Rsp, ReaderSplitsPacketsAcksAndInterrupts) {
  // The stray text between two packets yields no item, hence six.
  const auto items = read("+$g#67-\x03$m0,4#fd garbage $qC#b4");
  ASSERT_EQ(items.size(), 6U);
  EXPECT_EQ(items[0].kind, Kind::Ack);
  EXPECT_EQ(items[1].kind, Kind::Packet);
  EXPECT_EQ(items[1].payload, "g");
  EXPECT_EQ(items[2].kind, Kind::Nak);
  EXPECT_EQ(items[3].kind, Kind::Interrupt);
  EXPECT_EQ(items[4].payload, "m0,4");
  EXPECT_EQ(items[5].payload, "qC");
}

TEST(Rsp, ReaderTakesPacketsInAnyPieces) {
  PacketReader r;
  std::vector<Incoming> out;
  // The payload holds 0x03 both as data and as the second half of the escaped '#'. Inside a packet
  // neither may count as an interrupt.
  const std::string wire = framePacket("X20000000,2:\x03#");  // binary data with a 0x03 and a '#'
  for (const char c : wire) {
    // Each view covers only the loop's own character, so the reader has to keep its partial packet
    // itself between calls.
    r.feed(std::string_view(&c, 1), out);
  }
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].kind, Kind::Packet);
  // The reader delivers the payload still escaped; undoing that is left to the caller.
  EXPECT_EQ(unescapeBinary(out[0].payload), "X20000000,2:\x03#");
}

TEST(Rsp, ReaderRefusesBadChecksumsAndOverlongPackets) {
  const struct {
    const char* what;
    std::string wire;
    Kind kind;
  } cases[] = {
      {"wrong checksum", "$g#00", Kind::BadChecksum},
      {"checksum not hex", "$g#zz", Kind::BadChecksum},
      {"too long", "$" + std::string(kMaxPacket + 10, 'a') + "#00", Kind::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good packet follows each bad one directly. Exactly two items means the rest of an overlong
    // packet, its checksum included, is swallowed without a second report.
    const auto items = read(c.wire + "$g#67");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].kind, c.kind);
    // The reader is in step again for the next packet.
    EXPECT_EQ(items[1].kind, Kind::Packet);
    EXPECT_EQ(items[1].payload, "g");
  }
}

}  // namespace
}  // namespace tw::gdb
