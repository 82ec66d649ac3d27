// A model's register table: where the windows lie close together one table
// covers them all, gaps included, so the checks that a register lies in a
// window and overlaps no other must hold for both shapes of table.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tw/board/bus.h"
#include "tw/board/periph_registers.h"

using namespace tw::board;

namespace {

// Two windows 0x100 apart (one table) or 1 MiB apart (a table each).
class TwoWindows : public RegisterFile {
 public:
  TwoWindows(std::uint32_t second, std::vector<Register> regs)
      : RegisterFile("two windows", {chip::Window{0x40000000U, 0x10}, chip::Window{second, 0x10}}) {
    declare(std::move(regs));
  }
};

constexpr std::uint32_t kNear = 0x40000100U;
constexpr std::uint32_t kFar = 0x40100000U;

class RegisterFileShapes : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RegisterFileShapes, RegistersAreFoundInEitherWindowAndNowhereElse) {
  const std::uint32_t second = GetParam();
  std::uint8_t a = 0x11;
  std::uint8_t b = 0x22;
  TwoWindows f(second, {stored("A", 0x40000004U, a), stored("B", second + 0xF, b)});
  EXPECT_EQ(f.registerName(0x40000004U), "A");
  EXPECT_EQ(f.registerName(second + 0xF), "B");
  EXPECT_EQ(f.read(second + 0xF, 8), 0x22U);
  f.write(0x40000004U, 0x5A, 8);
  EXPECT_EQ(a, 0x5A);
  for (const std::uint32_t none : {0x40000003U, 0x40000010U, second - 1, second + 0x10, 0x3FFFFFFFU}) {
    EXPECT_EQ(f.registerAt(none), nullptr) << std::hex << none;
  }
}

TEST_P(RegisterFileShapes, ARegisterOutsideTheWindowsOrOverAnotherIsAFault) {
  const std::uint32_t second = GetParam();
  std::uint8_t x = 0;
  struct Case {
    const char* what;
    std::vector<Register> regs;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"between the windows", {stored("GAP", 0x40000080U, x)}, "lies in no window"},
      {"from a window into the gap",
       {{"INTO", 0x4000000EU, 4, Access::ReadOnly, [] { return 0U; }, {}}},
       "lies in no window"},
      {"across a window's end",
       {{"WIDE", second + 0xE, 4, Access::ReadOnly, [] { return 0U; }, {}}},
       "lies in no window"},
      {"over another",
       {stored("ONE", second + 2, x), {"TWO", second, 4, Access::ReadOnly, [] { return 0U; }, {}}},
       "overlaps ONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      TwoWindows f(second, c.regs);
      ADD_FAILURE() << "declared";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RegisterFileShapes, ::testing::Values(kNear, kFar));

// A model of one window mapped alone on a bus, its stray accesses kept.
constexpr std::uint32_t kBase = 0x40000000U;
class OnTheBus : public RegisterFile {
 public:
  explicit OnTheBus(std::vector<Register> regs) : RegisterFile("model", {chip::Window{kBase, 0x10}}) {
    declare(std::move(regs));
    onStray([this](const ev::StrayAccess& s) { strays.push_back(s); });
    mapOn(bus);
  }
  Bus bus;
  std::vector<ev::StrayAccess> strays;
};

// The bus calls a register's read itself once it has seen the address: a
// read through it must do what the model's own read does, the first time
// and every time after, whatever the width and the access.
TEST(RegisterFileOnTheBus, ReadsAgainGiveWhatTheModelGives) {
  std::uint32_t counter = 0;
  std::uint8_t flags = 0x0F;
  std::uint8_t plain = 0x5A;
  OnTheBus model({
      {"COUNT", kBase, 2, Access::ReadOnly, [&counter] { return 0xCDAB00U | ++counter; }, {}},
      readToClear(
          "FLAGS", kBase + 2,
          [&flags] {
            const std::uint32_t v = flags;
            flags = 0;
            return v;
          },
          [&flags] { return std::uint32_t{flags}; }),
      writeOnly("CMD", kBase + 3, [](std::uint32_t) {}),
      stored("PLAIN", kBase + 4, plain),
  });
  struct Case {
    std::uint32_t addr;
    unsigned width;
    std::uint32_t first;
    std::uint32_t again;
    std::size_t strays;  // after both reads
  };
  const std::vector<Case> cases = {
      {kBase, 16, 0xAB01, 0xAB02, 0},  // the mask keeps the register's own bytes
      {kBase, 8, 0x03, 0x04, 0},       // part of it: the model's path
      {kBase + 2, 8, 0x0F, 0x00, 0},   // read to clear, cleared by the first
      {kBase + 3, 8, 0x00, 0x00, 2},   // write-only: stray each time
      {kBase + 4, 8, 0x5A, 0x5A, 2},   // plain storage
      {kBase + 4, 16, 0x5A, 0x5A, 4},  // wider than the register: the byte after is no register
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " width " << std::dec << c.width);
    EXPECT_EQ(model.bus.read(c.addr, c.width), c.first);
    EXPECT_EQ(model.bus.read(c.addr, c.width), c.again);
    EXPECT_EQ(model.strays.size(), c.strays);
  }
}

// Writes too: the bus calls a whole register's write itself, and a write
// of part of one still keeps the bytes it does not write.
TEST(RegisterFileOnTheBus, WritesAgainDoWhatTheModelDoes) {
  std::uint16_t wide = 0;
  std::uint32_t commands = 0;
  OnTheBus model({
      {"WIDE", kBase, 2, Access::ReadWrite, [&wide] { return std::uint32_t{wide}; },
       [&wide](std::uint32_t v) { wide = static_cast<std::uint16_t>(v); }},
      writeOnly("CMD", kBase + 2, [&commands](std::uint32_t v) { commands += v; }),
      readOnly("RO", kBase + 3, [] { return 0x77U; }),
  });
  struct Case {
    std::uint32_t addr;
    unsigned width;
    std::uint32_t value;
    std::uint16_t wide;  // after both writes
    std::uint32_t commands;
    std::size_t strays;
  };
  const std::vector<Case> cases = {
      {kBase, 16, 0xFFFF1234U, 0x1234, 0, 0},  // the mask keeps the register's own bytes
      {kBase, 8, 0xAB, 0x12AB, 0, 0},          // the low byte only
      {kBase + 1, 8, 0xCD, 0xCDAB, 0, 0},      // the high byte only
      {kBase + 2, 8, 0x105, 0xCDAB, 10, 0},    // write-only, masked to its byte
      {kBase + 3, 8, 0x01, 0xCDAB, 10, 2},     // read-only: stray each time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " width " << std::dec << c.width);
    model.bus.write(c.addr, c.value, c.width);
    model.bus.write(c.addr, c.value, c.width);
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(model.strays.size(), c.strays);
  }
  EXPECT_EQ(model.bus.read(kBase + 3, 8), 0x77U);
}

}  // namespace
