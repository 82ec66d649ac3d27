// The bus finds the device behind an address through its page table and a
// cache of addresses seen; mapping more devices must leave neither stale.
#include "tw/board/bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::board {
namespace {

// Answers every read with its own tag and records writes.
class Tagged final : public Device {
 public:
  explicit Tagged(std::uint32_t tag) : tag_(tag) {}
  std::uint32_t read(std::uint32_t /*addr*/, unsigned /*width*/) override { return tag_; }
  void write(std::uint32_t addr, std::uint32_t value, unsigned /*width*/) override {
    lastAddr = addr;
    lastValue = value;
  }
  std::uint32_t peek(std::uint32_t /*addr*/, unsigned /*width*/) override { return tag_; }
  std::uint32_t lastAddr = 0;
  std::uint32_t lastValue = 0;

 private:
  std::uint32_t tag_;
};

struct Faults {
  std::vector<BusFault> seen;
  static void record(void* ctx, const BusFault& f) { static_cast<Faults*>(ctx)->seen.push_back(f); }
};

TEST(Bus, DevicesMappedAfterAccessesAreFoundAndEarlierOnesStayRight) {
  Bus bus;
  Faults faults;
  bus.onFault(&Faults::record, &faults);
  std::vector<std::unique_ptr<Tagged>> devices;
  const auto add = [&](std::uint32_t base, std::uint32_t size) {
    devices.push_back(std::make_unique<Tagged>(base));
    bus.map(base, size, *devices.back(), "device at " + std::to_string(base));
  };
  add(0x40000000U, 0x100U);
  EXPECT_EQ(bus.read(0x40000010U, 8), 0x40000000U);  // now cached
  EXPECT_EQ(bus.read(0x40000200U, 8), 0U);           // nothing there yet
  ASSERT_EQ(faults.seen.size(), 1U);
  // Enough more that the bus's list of ranges moves in memory.
  for (std::uint32_t i = 1; i <= 40; ++i) {
    add(0x40000000U + i * 0x200U, 0x100U);
  }
  add(0xE000E000U, 0x1000U);
  // A look without an access goes through the range the cache holds.
  EXPECT_EQ(bus.peek(0x40000010U, 8), 0x40000000U);
  EXPECT_TRUE(bus.mapped(0x40000010U));
  EXPECT_EQ(bus.read(0x40000010U, 8), 0x40000000U);
  EXPECT_EQ(bus.read(0x40000200U, 8), 0x40000200U);
  EXPECT_EQ(bus.read(0x40005000U, 32), 0x40005000U);
  EXPECT_EQ(bus.read(0xE000EFFCU, 32), 0xE000E000U);
  bus.write(0x40000010U, 0x5A, 8);
  EXPECT_EQ(devices[0]->lastAddr, 0x40000010U);
  EXPECT_EQ(devices[0]->lastValue, 0x5AU);
  EXPECT_EQ(faults.seen.size(), 1U);
  // Between two devices, and just past the last.
  EXPECT_EQ(bus.read(0x40000100U, 8), 0U);
  EXPECT_EQ(bus.read(0xE000F000U, 8), 0U);
  EXPECT_EQ(faults.seen.size(), 3U);
}

TEST(Bus, OverlappingRangesAreRefused) {
  Bus bus;
  Tagged a(1);
  Tagged b(2);
  bus.map(0x40000000U, 0x100U, a, "a");
  EXPECT_THROW(bus.map(0x400000F0U, 0x20U, b, "b"), std::logic_error);
  EXPECT_THROW(bus.map(0x3FFFFF00U, 0x101U, b, "b"), std::logic_error);
  bus.map(0x40000100U, 0x100U, b, "b");
  EXPECT_EQ(bus.read(0x400000FFU, 8), 1U);
  EXPECT_EQ(bus.read(0x40000100U, 8), 2U);
}

}  // namespace
}  // namespace tw::board
