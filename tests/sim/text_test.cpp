// Text from outside made fit for every output: valid UTF-8, no control
// characters, and text that needs nothing left as it is.
#include "tw/sim/text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace tw::sim {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kFffd;
  }
  return s;
}

TEST(CleanText, ReplacesWhatIsNotValidUtf8AndKeepsWhatIs) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "the node's whole job", "the node's whole job"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte", "a\x80z", "a" + r(1) + "z"},
      {"a byte that starts nothing", "\xFF\xFE", r(2)},
      {"an overlong slash", "\xC0\xAF", r(2)},
      {"an overlong three-byte form", "\xE0\x80\xAF", r(3)},
      {"a surrogate", "\xED\xA0\x80", r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"a character cut short, then ASCII", "\xE2\x82z", r(1) + "z"},
      {"a character cut short at the end", "ok\xF0\x9F\x93", "ok" + r(1)},
      {"C0 controls", std::string("a\0b\x1B[2Jc", 8), "a" + r(1) + "b" + r(1) + "[2Jc"},
      {"DEL and a C1 control", "a\x7F\xC2\x9B", "a" + r(2)},
      {"a line end written the other way", "one\r\ntwo", "one\ntwo"},
      {"a lone carriage return", "shown\rhidden", "shown" + r(1) + "hidden"},
      {"noncharacters XML refuses", "\xEF\xBF\xBE\xEF\xBF\xBF", r(2)},
      {"U+FFFD itself", kFffd, kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cleanText(c.in), c.out);
    EXPECT_EQ(isCleanText(c.in), c.in == c.out);
    EXPECT_TRUE(isCleanText(cleanText(c.in)));
    std::ostringstream written;
    writeClean(written, c.in);
    EXPECT_EQ(written.str(), c.out);
  }
}

// No control character but tab and line feed, in UTF-8 as it stands.
bool noControls(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const bool c1 = b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F || c1) {
      return false;
    }
  }
  return true;
}

// Every byte pair before each of a few tails: whatever comes in, what comes
// out is UTF-8 to another decoder (the JSON library refuses anything else),
// holds no control character, and cleaning it again changes nothing.
TEST(CleanText, AnyBytesComeOutClean) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (const char* tail : {"", "\x80", "\xBF\xBF", "\x8F\x80", "A"}) {
        const std::string in = std::string{static_cast<char>(a), static_cast<char>(b)} + tail;
        const std::string out = cleanText(in);
        ASSERT_NO_THROW((void)nlohmann::json(out).dump()) << a << " " << b << " " << tail;
        ASSERT_TRUE(noControls(out)) << a << " " << b;
        ASSERT_EQ(cleanText(out), out) << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace tw::sim
