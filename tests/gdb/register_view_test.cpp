// `monitor reg`: names looked up in the board's tables, each register read
// once as wide as it is, and its fields decoded from that value.
#include "tw/gdb/register_view.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tw/board/chip.h"
#include "tw/board/periph_registers.h"
#include "tw/gdb/emu_target.h"

namespace tw::gdb {
namespace {

namespace chip = board::chip;

// Values by address; every look is recorded.
struct FakeCore {
  // An address missing from this map reads as 0, so a test lists just the values it cares about.
  std::map<std::uint32_t, std::uint32_t> values;
  std::vector<std::pair<std::uint32_t, unsigned>> looks;
  // Addresses here give nullopt, which the view has to show as "cannot be read" and not as a value
  // of 0.
  std::vector<std::uint32_t> unreadable;
  // The callback keeps a pointer to this object, so the FakeCore must outlive it. A look is
  // recorded before the unreadable list is checked, so refused looks count too.
  RegisterView::Peek peek() {
    return [this](std::uint32_t addr, unsigned bytes) -> std::optional<std::uint32_t> {
      looks.emplace_back(addr, bytes);
      for (const std::uint32_t u : unreadable) {
        if (u == addr) {
          return std::nullopt;
        }
      }
      const auto it = values.find(addr);
      return it == values.end() ? 0U : it->second;
    };
  }
};

TEST(RegisterView, NamesAreDevicesOrRegistersInAnyCase) {
  const RegisterView view;
  // An empty name selects all seven devices and a device name selects one; both leave reg null. A
  // register name leaves the device list empty and sets reg together with the device that holds
  // it.
  const struct {
    const char* what;
    std::size_t devices;
    const char* reg;
  } cases[] = {
      {"", 7, nullptr},
      {"UDB", 1, nullptr},
      {"nvic", 1, nullptr},
      {"SysTick", 1, nullptr},
      {"CYREG_B0_UDB09_ST", 0, "CYREG_B0_UDB09_ST"},
      {"syst_csr", 0, "SYST_CSR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RegisterView::Selection s = view.select(c.what);
    EXPECT_EQ(s.devices.size(), c.devices);
    if (c.reg == nullptr) {
      EXPECT_EQ(s.reg, nullptr);
    } else {
      ASSERT_NE(s.reg, nullptr);
      EXPECT_EQ(s.reg->name, c.reg);
      ASSERT_NE(s.device, nullptr);
    }
  }
  // Near misses: a number without its leading zero, the front part of a register's name, words
  // from a description, and a bare address. None is matched loosely; the error repeats the name as
  // typed and lists the devices.
  for (const char* bad : {"UDB9", "CYREG_B0_UDB09", "digital blocks", "0x40010094"}) {
    SCOPED_TRACE(bad);
    try {
      (void)view.select(bad);
      // Reached when select returns instead of throwing, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(std::string("no device or register is named '") + bad + "'"), std::string::npos) << m;
      EXPECT_NE(m.find("NVIC, SysTick, SCB, CLKDIST, PLL, PICU15, UDB"), std::string::npos) << m;
    }
  }
}

// Each readable register is looked at once, at its own address and width;
// a write-only one not at all.
TEST(RegisterView, ReadsEachRegisterOnceAsWideAsItIs) {
  const RegisterView view;
  FakeCore core;
  const std::string out = view.show(view.select(""), core.peek());
  std::map<std::uint32_t, unsigned> looked;
  for (const auto& [addr, bytes] : core.looks) {
    // emplace reports false for an address already in the map, so a second look at the same
    // register fails here, whatever its width.
    EXPECT_TRUE(looked.emplace(addr, bytes).second) << std::hex << addr << " looked at twice";
  }
  EXPECT_EQ(looked.count(chip::kHostTxFifo), 0U) << "a write-only FIFO has nothing to look at";
  // One, two and four bytes: the three widths. at() throws if the address was never looked at, so
  // these lines also prove that the looks took place.
  EXPECT_EQ(looked.at(chip::kRadioRxStatus), 1U);
  EXPECT_EQ(looked.at(chip::clockDivider(chip::kRadioClock)), 2U);
  EXPECT_EQ(looked.at(chip::kNvicSetEnable), 4U);
  // A floor on the count, so that a view which drops most of its registers can't pass the checks
  // above.
  EXPECT_GT(looked.size(), 90U);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(CYREG_B0_UDB08_F0 +0x40010082  write-only\n)"))) << out;
}

TEST(RegisterView, FieldsAreDecodedFromTheValue) {
  const RegisterView view;
  FakeCore core;
  // Chosen so that neighbouring fields differ. 0x28 sets bits 3 and 5 but not 4; 0x75 splits into
  // 5 in bits 3:0 and 7 in bits 6:4; 0x10005 sets bits 0, 2 and 16, leaving TICKINT in bit 1
  // clear.
  core.values = {{chip::kRadioRxStatus, 0x28U},
                 {chip::kRadioRxPeriod, 0x75U},
                 {chip::kNvicSetEnable, 0x1003U},
                 {chip::clockDivider(chip::kHostClock), 0x33U},
                 {chip::kSysTickCsr, 0x10005U}};
  core.unreadable = {chip::kPllStatus};
  // Each line is a regular expression searched for in the output. Line breaks inside a raw string
  // are part of the pattern, so the multi-line case also fixes the order of the lines.
  const struct {
    const char* what;
    const char* line;
  } cases[] = {
      {"UDB", R"(CYREG_B0_UDB09_ST +0x40010094  0x28 FRAMING_ERROR=1 NOISE_OR_OVERRUN=0 BYTE_WAITING=1\n)"},
      {"UDB", R"(CYREG_B1_UDB10_MSK +0x400110A6  0x75 SAMPLE=0x5 DATA_BITS=0x7\n)"},
      {"NVIC", R"(CYREG_NVIC_SETENA0 +0xE000E100  0x00001003 SETENA=0x1003\n)"},
      {"CLKDIST", R"(CYREG_CLKDIST_DCFG1_CFG0 +0x40004084  0x0033 DIVIDER=0x33\n)"},
      {"PLL", R"(CYREG_FASTCLK_PLL_SR +0x40004204  cannot be read\n)"},
      {"SysTick", R"(SYST_CSR +0xE000E010  0x00010005 ENABLE=1 TICKINT=0 CLKSOURCE=1 COUNTFLAG=1\n)"},
      {"cyreg_b0_udb09_st",
       R"(^CYREG_B0_UDB09_ST \(0x40010094, 8 bits, read-to-clear\): radio port receiver status
  = 0x28
  bit 3 +FRAMING_ERROR +1  a character ended without its stop bit
  bit 4 +NOISE_OR_OVERRUN +0  .*
  bit 5 +BYTE_WAITING +1  a byte waits in the receive FIFO \(read-only\)
in UDB: )"},
      {"CYREG_B1_UDB10_MSK",
       R"(\n  bits 3:0 +SAMPLE +0x5  .*\n  bits 6:4 +DATA_BITS +0x7  data bits less one\n)"},
      {"CYREG_B1_UDB10_F0", R"(DATA +0x0  the oldest byte received \(a read takes it; this look does not\))"},
      {"CYREG_B1_UDB08_F0", R"(\n  write-only: it reads as nothing\n  bits 7:0 +DATA  the byte\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = view.show(view.select(c.what), core.peek());
    EXPECT_TRUE(std::regex_search(out, std::regex(c.line))) << out;
  }
}

// A name is checked before any core is asked; with the runs over there is
// nothing to read.
TEST(RegisterView, MonitorRegChecksTheNameFirst) {
  // With the run over, a known name gets the "run is over" answer while an unknown one still
  // throws. That difference shows the name is looked up first.
  EmuTarget target;
  target.runsOver(0);
  EXPECT_NE(target.monitor("help").find("monitor reg [DEVICE|REGISTER]"), std::string::npos);
  EXPECT_EQ(target.monitor("reg"), "the run is over\n");
  // Extra blanks around the name and lower case are accepted.
  EXPECT_EQ(target.monitor("reg  udb "), "the run is over\n");
  EXPECT_THROW(target.monitor("reg udb9"), std::invalid_argument);
}

}  // namespace
}  // namespace tw::gdb
