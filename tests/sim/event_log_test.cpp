/*
 * Feeds hand-made board events and expectation results to an EventLog that writes into a string
 * stream, then parses the text back and checks it as JSON. Each event becomes one line that
 * carries its time twice, as seconds and as a count of cycles, at 24,000,000 cycles a second. The
 * first three tests look at fields after parsing, while the last compares whole lines byte for
 * byte, so it also covers spacing, number format and escapes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim_events.h"
#include "tw/sim/event_log.h"

namespace tw::sim {
namespace {

using namespace tw::sim::testing;
using nlohmann::json;

// getline drops each newline and yields no extra entry for the one that ends the text. json::parse
// throws on a line that is not one whole JSON value, a blank line included, so a bad line stops
// the test here rather than at some later field.
std::vector<json> lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(json::parse(line));
  }
  return out;
}

TEST(EventLog, OneObjectPerEventWithItsFields) {
  std::ostringstream out;
  EventLog log(out);
  // The log has to show the register and value given here beside the raw bytes: reg is 0xD3, while
  // the byte array keeps 0x53, which is 83 in decimal.
  log.onEvent(frame(24'000'000, board::FrameKind::Write, 0xD3, 0x04, {0xFF, 0x03, 0xFE, 0x53, 0x04}));
  log.onEvent(answer(24'072'000, {0x06}));
  log.onEvent(packet(48'000'000, kGreeting));
  log.onEvent(led(48'001'200, true));
  log.onEvent(cmdPin(48'001'300, true));
  log.onEvent(cmdResp(48'001'400, false));
  log.onEvent(edge(12));
  log.onEvent(hostByte(100, 0x41));
  log.onEvent(halt(240, board::HaltKind::Hang, "polling", 7));
  // onExpect takes the cycle as an argument of its own: 240,000,000 / 24,000,000 gives the 10.0 s
  // checked at the end.
  log.onExpect(ExpectResult{"led_pulses", "4", "3", false}, 240'000'000);

  const auto j = lines(out.str());
  // This has to be an ASSERT, since the checks below index j[0] to j[9] and would read past the
  // end of a shorter vector.
  ASSERT_EQ(j.size(), 10U);
  for (const json& o : j) {
    EXPECT_TRUE(o.at("t").is_number()) << o;
    EXPECT_TRUE(o.at("cycle").is_number_unsigned()) << o;
    EXPECT_TRUE(o.at("type").is_string()) << o;
  }
  EXPECT_DOUBLE_EQ(j[0]["t"].get<double>(), 1.0);
  EXPECT_EQ(j[0]["cycle"], 24'000'000U);
  EXPECT_EQ(j[0]["type"], "frame");
  EXPECT_EQ(j[0]["bytes"], json::array({255, 3, 254, 83, 4}));
  EXPECT_EQ(j[0]["kind"], "write");
  EXPECT_EQ(j[0]["reg"], 0xD3);
  EXPECT_EQ(j[0]["value"], 0x04);
  EXPECT_EQ(j[1]["type"], "answer");
  EXPECT_EQ(j[1]["bytes"], json::array({6}));
  EXPECT_EQ(j[2]["type"], "packet");
  EXPECT_EQ(j[2]["bytes"], json::array({0, 72, 69, 76, 76, 79, 0}));
  EXPECT_EQ(j[3]["type"], "led");
  // The JSON library does not treat true and 1 as equal, so these checks fix the type as well: on
  // is a boolean, while the level of a pin is the number 1 or 0.
  EXPECT_EQ(j[3]["on"], true);
  EXPECT_EQ(j[4]["type"], "cmd_pin");
  EXPECT_EQ(j[4]["level"], 1);
  EXPECT_EQ(j[5]["type"], "cmdresp");
  EXPECT_EQ(j[5]["level"], 0);
  EXPECT_EQ(j[6]["type"], "edge");
  EXPECT_DOUBLE_EQ(j[6]["t"].get<double>(), 0.5e-6);
  EXPECT_EQ(j[7]["type"], "host");
  EXPECT_EQ(j[7]["byte"], 0x41);
  EXPECT_EQ(j[8]["type"], "halt");
  EXPECT_EQ(j[8]["kind"], "hang");
  EXPECT_EQ(j[8]["what"], "polling");
  EXPECT_EQ(j[8]["code"], 7);
  EXPECT_EQ(j[9]["type"], "expect");
  EXPECT_EQ(j[9]["name"], "led_pulses");
  EXPECT_EQ(j[9]["ok"], false);
  EXPECT_EQ(j[9]["wanted"], "4");
  EXPECT_EQ(j[9]["got"], "3");
  EXPECT_DOUBLE_EQ(j[9]["t"].get<double>(), 10.0);
}

TEST(EventLog, StrayAccessNamesTheModelTheAddressAndTheRegister) {
  std::ostringstream out;
  EventLog log(out);
  log.onEvent(strayAccess(48, "digital blocks", 0x40010085U, 8, false, 0));
  log.onEvent(strayAccess(96, "PLL", 0x40004204U, 8, true, 0x01, "CYREG_FASTCLK_PLL_SR"));
  const auto j = lines(out.str());
  ASSERT_EQ(j.size(), 2U);
  // Comparing the whole object also catches keys that should be absent: an access without a
  // register name must have no register key. The time is 48 / 24,000,000 = 2e-6 s.
  const json first = {
      {"t", 2e-6},           {"cycle", 48}, {"type", "stray_access"}, {"device", "digital blocks"},
      {"addr", 0x40010085U}, {"width", 8},  {"access", "read"},       {"value", 0}};
  EXPECT_EQ(j[0], first);
  EXPECT_EQ(j[1]["access"], "write");
  EXPECT_EQ(j[1]["value"], 1);
  EXPECT_EQ(j[1]["register"], "CYREG_FASTCLK_PLL_SR");
  EXPECT_EQ(j[1]["device"], "PLL");
}

TEST(EventLog, MalformedFrameHasNoRegisterAndBadTextStaysValidJson) {
  std::ostringstream out;
  EventLog log(out);
  // With -1 for register and value the log must leave both keys out, not write -1.
  log.onEvent(frame(5, board::FrameKind::Malformed, -1, -1, {0xFF, 0x07}));
  // The byte 0xFF cannot occur in UTF-8 and json::parse throws on it, so lines() gets through only
  // if the log has not copied it raw.
  log.onEvent(lineError(6, "Rx_1: \xFF noise"));
  const auto j = lines(out.str());
  ASSERT_EQ(j.size(), 2U);
  EXPECT_EQ(j[0]["kind"], "malformed");
  EXPECT_FALSE(j[0].contains("reg"));
  EXPECT_FALSE(j[0].contains("value"));
  EXPECT_EQ(j[1]["type"], "line_error");
  EXPECT_NE(j[1]["text"].get<std::string>().find("noise"), std::string::npos);
}

// Each line must be exactly what the JSON library's compact dump of it is:
// that is the form logs have always had, which scripts compare byte for
// byte. Times of every magnitude, strings that need escapes and bytes that
// are not UTF-8 are where a hand-written line could drift from it.
TEST(EventLog, EveryLineIsTheLibrarysOwnCompactForm) {
  struct Case {
    const char* name;
    board::Event event;
  };
  // The split literal in the control characters case matters: a \x escape takes every hex digit
  // that follows, so \x01 right before d would become the single byte 0x1D. Among the times,
  // 8,000,000 cycles is a third of a second, which has no finite decimal form.
  const std::vector<Case> cases{
      {"time zero", edge(0)},
      {"one cycle", edge(1)},
      {"half a microsecond", edge(12)},
      {"a whole second", led(24'000'000, false)},
      {"a day and a cycle", cmdPin(24'000'000ULL * 86'400 + 1, true)},
      {"a huge count", cmdResp(1ULL << 50, true)},
      {"a third of a second", hostByte(8'000'000, 0xFF)},
      {"a read", frame(7, board::FrameKind::Read, 0xC6, 0x01, {0xFF, 0x03, 0xFE, 0xFE, 0x46})},
      {"a write", frame(7, board::FrameKind::Write, 0xC7, 0x30, {0xFF, 0x03, 0xFE, 0x47, 0x30})},
      {"an empty answer", answer(9, {})},
      {"a packet", packet(9, kGreeting)},
      {"a burst", board::Event{9, board::ev::Unsolicited{{0x41, 0x42}, false}}},
      {"a spoilt character", board::Event{10, board::ev::Unsolicited{{0x00}, true}}},
      {"quotes and backslashes", lineError(10, "Rx_1: \"odd\" \\ path")},
      {"control characters", lineError(11,
                                       "a\nb\tc\x01"
                                       "d\x1F"
                                       "\x7F")},
      {"UTF-8", halt(12, board::HaltKind::Fault, "read at 5 \xC2\xB5s", 0xFFFFFFFFU)},
      {"not UTF-8", halt(13, board::HaltKind::Breakpoint, "bad \xFF\xC3 end", 3)},
      {"a violation", board::violationEvent(14, "Tx_1: \xFE", {0xFE, 0x00})},
      {"a stray read",
       board::Event{15, board::ev::StrayAccess{"udb", 0x40006400U, 8, false, 0, std::nullopt}}},
      {"a stray write", board::Event{16, board::ev::StrayAccess{"system control space", 0xE000ED1CU, 32, true,
                                                                0xFFFFFFFFU, std::string("SHPR2")}}},
  };
  // One log given every case in turn, times going up and down and repeating,
  // writes each line as a log of its own would: nothing of a line is left
  // over into the next. (An answer names the frame before it, so it is left
  // out.)
  std::ostringstream all;
  EventLog shared(all);
  std::string expected;
  // The second pass puts the first case, at cycle 0, right after the last one, at cycle 16, so the
  // first case too is written with another line before it.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      if (c.event.is<board::ev::Answer>()) {
        continue;
      }
      std::ostringstream alone;
      EventLog(alone).onEvent(c.event);
      expected += alone.str();
      shared.onEvent(c.event);
    }
  }
  EXPECT_EQ(all.str(), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EventLog log(out);
    log.onEvent(c.event);
    const std::string line = out.str();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n');
    const std::string body = line.substr(0, line.size() - 1);
    // One case has a newline inside its text, which must come out escaped, or the event would take
    // two lines.
    EXPECT_EQ(body.find('\n'), std::string::npos);
    // ordered_json keeps the keys in the order the line has them; plain json would sort them, and
    // the comparison would fail on order alone.
    const auto parsed = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(body, parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_EQ(parsed.at("cycle").get<std::uint64_t>(), c.event.t);
    EXPECT_EQ(parsed.at("type").get<std::string>(), board::eventTypeName(c.event.body));
  }
  // Expectation lines go through onExpect, so they are checked apart from the events, here with
  // quotes in the text and a time of 86,400,000,000 / 24,000,000 = 3600 s.
  std::ostringstream out;
  EventLog log(out);
  log.onExpect(ExpectResult{"configured_by", "by 2.6 s", "at \"never\"", true, true}, 86'400'000'000ULL);
  const std::string body = out.str().substr(0, out.str().size() - 1);
  EXPECT_EQ(body, nlohmann::ordered_json::parse(body).dump());
}

}  // namespace
}  // namespace tw::sim
