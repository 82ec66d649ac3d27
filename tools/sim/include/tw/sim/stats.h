// What a run showed, gathered from the board's events: the figures of the
// summary and what the expectations are checked against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/events.h"

namespace tw::sim {

using board::Cycles;

// The eight (register, value) writes of the node's start-up configuration,
// in the order the firmware has to get them acknowledged.
inline constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 8> kConfigWrites{{
    {0x59, 0x00},
    {0x54, 0x06},
    {0x6E, 0x00},
    {0xD3, 0x04},
    {0x4F, 0x04},
    {0x81, 0x02},
    {0x4B, 0x00},
    {0x6C, 0x00},
}};

// The module's registers the node works with, in order: the eight of its
// configuration, the one the register diagnostic writes and reads (0x5D),
// the status register (0xC6) and the one that delivers a packet (0xC7). The
// model holds 256; a scenario checks these.
inline constexpr std::array<std::uint8_t, 11> kModuleRegisterMap{0x4B, 0x4F, 0x54, 0x59, 0x5D, 0x6C,
                                                                 0x6E, 0x81, 0xC6, 0xC7, 0xD3};

// "the module did not carry out the write of 0x6E" (or "the writes of 0x6E
// and 0xD3"); empty for none.
std::string notCarriedOutText(const std::vector<std::uint8_t>& regs);
// Of the first `pairsDone` configuration pairs, the registers the module
// never carried a write of out.
std::vector<std::uint8_t> configNotCarriedOut(const board::RadioModule& module, unsigned pairsDone);

// "hang at 2.5 s: what", with "(N times, the last at T s)" for a record of
// repeated halts.
std::string describeHalt(const board::HaltRecord& h);
// "at 2.5 ms: write of ... in digital blocks: ...", with "(N times, the last
// at T s)" for repeated accesses at one place.
std::string describeStray(const board::StrayRecord& r);

// True when bytes 1 to 5 spell HELLO: what earns an LED pulse.
bool isGreeting(const std::vector<std::uint8_t>& packet);

// One packet delivery and the LED pulses of its receive cycle, which ends at
// the next frame the firmware sends.
struct Delivery {
  Cycles t = 0;
  bool greeting = false;
  unsigned pulses = 0;
  bool settled = false;  // its cycle ended before the run did
};

struct RunStats {
  std::uint64_t frames = 0;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t malformed = 0;
  // Frames answered with anything but ACK first, or not answered before the
  // next frame.
  std::uint64_t refusals = 0;
  std::uint64_t packets = 0;
  std::uint64_t ledPulses = 0;
  std::vector<Cycles> pulseLengths;  // of the pulses that ended
  std::uint64_t edges = 0;
  std::uint64_t lineErrors = 0;
  std::uint64_t unsolicitedBytes = 0;
  std::vector<std::uint8_t> hostBytes;
  // Configuration pairs done: the firmware went on to the next frame after an
  // attempt, or the run ended right after an ACK of the last pair.
  unsigned configWritesDone = 0;
  // When the last pair's final attempt was answered.
  std::optional<Cycles> configuredAt;
  // Of the pairs done, the registers whose write the module never carried
  // out (the firmware took a stray 0x06, or an odd answer byte of 0x06, for
  // its ACK).
  std::vector<std::uint8_t> configNotCarriedOut;
  // The module's registers at the end of the run.
  std::array<std::uint8_t, 256> moduleRegisters{};
  std::vector<Delivery> deliveries;
  std::uint64_t strayPulses = 0;  // LED pulses with no packet delivered in their cycle
  std::vector<board::HaltRecord> halts;
  struct Violation {
    Cycles t = 0;
    std::string what;
  };
  std::vector<Violation> violations;
  // One for each place with stray accesses, in the order of their first;
  // the run's result adds the repeats.
  std::vector<board::StrayRecord> strays;
  std::uint64_t straysElsewhere = 0;  // at places beyond the board's records
  // The status the image ended the run with, through semihosting.
  std::optional<std::int32_t> exitStatus;
  Cycles exitAt = 0;
};

class Recorder {
 public:
  void onEvent(const board::Event& e);
  void finish(const board::RunResult& result);
  // What the module itself did, as the run ends.
  void finishModule(const board::RadioModule& module);
  const RunStats& stats() const { return stats_; }

 private:
  void closeDelivery();
  void configFrame(Cycles t, const board::ev::Frame& f);

  RunStats stats_;
  bool frameOpen_ = false;
  bool frameAnswered_ = false;
  // The latest attempt at the configuration pair under way.
  bool attempted_ = false;
  Cycles attemptAt_ = 0;
  bool attemptAcked_ = false;
  bool deliveryOpen_ = false;
  std::optional<Cycles> ledOnAt_;
};

}  // namespace tw::sim
