// Accesses that no register of a model takes: reported by the model's name
// and the address, never ignored; and the register tables themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/chip.h"

using namespace tw::board;

namespace {

// Subscribes to the board's events and copies each stray access into the caller's vector. The
// listener keeps a reference to that vector, so it must stay alive for as long as the board can
// raise events.
void straysOf(Board& board, std::vector<ev::StrayAccess>& into) {
  board.events().listen([&into](const Event& e) {
    // The cast yields null for an event of another kind, so those pass by uncounted.
    if (const auto* s = e.as<ev::StrayAccess>()) {
      into.push_back(*s);
    }
  });
}

// Makes one access per case and compares the reported event field by field. A null reg means the
// address belongs to no register at all; a name means a register is there but refuses this
// direction.
TEST(StrayAccess, EveryModelReportsWhatNoRegisterTakesByNameAndAddress) {
  const struct Case {
    const char* what;
    std::uint32_t addr;
    unsigned width;
    bool write;
    std::uint32_t value;  // written
    const char* device;
    const char* reg;         // the register that refused the direction, if any
    std::uint32_t readBack;  // what a read gives
  } cases[] = {
      {"a slot's unused control register", chip::kHostTxBlock.reg(chip::UdbReg::Control), 8, false, 0,
       "digital blocks", nullptr, 0},
      {"the receive shifter's unused status", chip::kRadioRxBlock.reg(chip::UdbReg::Status), 8, true, 0x5A,
       "digital blocks", nullptr, 0},
      {"the second FIFO of a slot", chip::kRadioTxBlock.reg(chip::UdbReg::F1), 8, true, 0x01,
       "digital blocks", nullptr, 0},
      {"a transmit FIFO read back", chip::kHostTxFifo, 8, false, 0, "digital blocks", "CYREG_B0_UDB08_F0", 0},
      {"a status register written", chip::kReplyline, 8, true, 0xFF, "digital blocks", "CYREG_B1_UDB09_ST",
       0},
      {"the receive FIFO written", chip::kRadioRxFifo, 8, true, 0x41, "digital blocks", "CYREG_B1_UDB10_F0",
       0},
      {"a wide read over an unused byte", chip::kReplyline, 16, false, 0, "digital blocks", nullptr, 0},
      {"the upper half of a divider's word", chip::clockDivider(1) + 2, 16, true, 0xBEEF,
       "clock distribution", nullptr, 0},
      {"a word over a divider", chip::clockDivider(2), 32, false, 0, "clock distribution", nullptr, 0},
      {"another power-mode register", chip::kPowerModeWindow.base, 8, true, 0x07, "clock distribution",
       nullptr, 0},
      {"past the master clock select", chip::kMasterClock + 1, 8, false, 0, "clock distribution", nullptr, 0},
      {"between the PLL's registers", chip::kPllConfig + 1, 8, false, 0, "PLL", nullptr, 0},
      {"the lock status written", chip::kPllStatus, 8, true, 0x01, "PLL", "CYREG_FASTCLK_PLL_SR", 0},
      {"past the edge flags", chip::kPicu15Status + 1, 8, true, 0x04, "pin interrupts of port 15", nullptr,
       0},
      {"the edge flags written", chip::kPicu15Status, 8, true, 0x04, "pin interrupts of port 15",
       "CYREG_PICU15_INTSTAT", 0},
      {"the controller's type register", chip::kScsBase + 0x004, 32, false, 0, "system control space",
       nullptr, 0},
      {"a processor feature register", chip::kScbBase + chip::kScbSize, 32, false, 0, "system control space",
       nullptr, 0},
      {"the CPU id register written", chip::kCpuid, 32, true, 0, "system control block", "CPUID", 0},
      {"the calibration value written", chip::kSysTickCalib, 32, true, 1, "SysTick", "SYST_CALIB", 0},
      {"the active bits written", chip::kNvicActive, 32, true, 0x1, "system control space",
       "CYREG_NVIC_ACTIVE0", 0},
      {"past the last priority byte", chip::nvicPriority(31) + 1, 8, true, 0xE0, "system control space",
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh board for each case: repeats at one place are folded into one event, and the count
    // of one below must belong to this access alone.
    Board board;
    std::vector<ev::StrayAccess> strays;
    straysOf(board, strays);
    board.sched().advanceBy(250);
    if (c.write) {
      board.bus().write(c.addr, c.value, c.width);
    } else {
      // A refused read still returns a value to the caller, and the same value must appear in the
      // event further down.
      EXPECT_EQ(board.bus().read(c.addr, c.width), c.readBack);
    }
    EXPECT_TRUE(board.halts().empty()) << "inside a model's window: no fault";
    // Stops the test here when nothing was reported, since the next line indexes the vector.
    ASSERT_EQ(strays.size(), 1U);
    const ev::StrayAccess& s = strays[0];
    EXPECT_EQ(s.device, c.device);
    EXPECT_EQ(s.addr, c.addr);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.write, c.write);
    // One field serves both directions: the value written for a write, the value handed back for a
    // read.
    EXPECT_EQ(s.value, c.write ? c.value : c.readBack);
    // The null pointer is sorted out first, because a std::string cannot be built from one.
    EXPECT_EQ(s.reg, c.reg == nullptr ? std::nullopt : std::optional<std::string>(c.reg));
    char addr[16];
    // Eight upper-case digits padded with zeros, so an address 0x1F would have to read 0x0000001F
    // in the message. With its prefix and terminator this takes 11 of the 16 characters.
    std::snprintf(addr, sizeof addr, "0x%08X", c.addr);
    const std::string text = describeStray(s);
    // Address, " in " and device name must stand together in the text; the wording around them is
    // free.
    EXPECT_NE(text.find(std::string(addr) + " in " + c.device), std::string::npos) << text;
  }
}

// A refused write changes nothing, and the bytes of a wide access that a
// register holds still reach it.
TEST(StrayAccess, RefusedAndUnnamedBytesChangeNothingElse) {
  Board board;
  std::vector<ev::StrayAccess> strays;
  straysOf(board, strays);
  Bus& bus = board.bus();
  // The pin goes high first, so that the zero written next differs from what the status shows and
  // would be noticed if it were stored.
  board.pin(PinId::CmdResp).set(true, board.now());
  bus.write(chip::kReplyline, 0x00, 8);
  EXPECT_EQ(bus.read(chip::kReplyline, 8), 0x01U) << "the status follows its pin alone";
  // The low half, 0x009B, falls on the divider and must be stored. The high half, 0xBEEF, falls on
  // bytes no register holds and gives the second stray.
  bus.write(chip::clockDivider(2), 0xBEEF009BU, 32);
  EXPECT_EQ(board.peripherals().clocks().divider(2), 0x9BU);
  EXPECT_EQ(bus.read(chip::clockDivider(2), 16), 0x9BU);
  // Writes the very bit that reports lock: were it accepted, the PLL would claim to be locked.
  bus.write(chip::kPllStatus, chip::kPllLocked, 8);
  EXPECT_FALSE(board.peripherals().pll().locked());
  // One report for each of the three writes; the reads in between are legal and add none.
  EXPECT_EQ(strays.size(), 3U);
}

// Outside every model's window an access is still a bus fault.
TEST(StrayAccess, AddressesOutsideEveryWindowFault) {
  // A base plus its size is the first address past that window, so those entries catch a window
  // that reaches one byte too far.
  for (const std::uint32_t addr :
       {chip::UdbBlock{1, 11}.base(), chip::UdbBlock{0, 7}.base() + 0xF,
        chip::kDividerWindow.base + chip::kDividerWindow.size,
        chip::kPicu15Window.base + chip::kPicu15Window.size, chip::kPeriphBase, chip::kSysBase}) {
    SCOPED_TRACE(testing::Message() << std::hex << addr);
    Board board;
    std::vector<ev::StrayAccess> strays;
    straysOf(board, strays);
    // The value read does not matter here. The access must leave one halt whose code is the
    // address, and no stray event: the two reports exclude each other.
    board.bus().read(addr, 8);
    ASSERT_EQ(board.halts().size(), 1U);
    EXPECT_EQ(board.halts()[0].kind, HaltKind::Fault);
    EXPECT_EQ(board.halts()[0].code, addr);
    EXPECT_TRUE(strays.empty());
  }
}

// Every register each table declares takes the accesses its mode allows at
// its own width, without a stray report.
TEST(StrayAccess, EveryDeclaredRegisterTakesWhatItsAccessAllows) {
  Board board;
  std::vector<ev::StrayAccess> strays;
  straysOf(board, strays);
  std::vector<RegisterFile*> files = board.peripherals().registerFiles();
  // The interrupt controller is appended separately so that its table is walked with those of the
  // peripherals.
  files.push_back(&board.nvic());
  std::size_t checked = 0;
  for (RegisterFile* f : files) {
    for (const Register& r : f->registers()) {
      SCOPED_TRACE(testing::Message() << f->name() << ": " << r.name);
      // Compares pointers, so a second entry covering the same address would be noticed even if it
      // looked alike.
      EXPECT_EQ(f->registerAt(r.addr), &r);
      const unsigned width = 8 * r.bytes;
      // Stays zero for a register that cannot be read.
      std::uint32_t v = 0;
      if (readable(r.access)) {
        v = board.bus().read(r.addr, width);
      }
      // A read-write register gets back the value just read, which keeps the shared board
      // undisturbed for the registers still to come.
      if (writable(r.access)) {
        // Zero changes nothing in a write-one register.
        board.bus().write(r.addr, r.access == Access::ReadWrite ? v : 0U, width);
      }
      EXPECT_TRUE(strays.empty());
      // Emptied after each register, so one failure is not reported again for all that follow.
      strays.clear();
      ++checked;
    }
  }
  // A lower bound, so that empty tables cannot let the loops pass without checking anything.
  EXPECT_GT(checked, 60U);
}

// Part of a wider register: the other bytes of a read-write register keep
// their value, and a write-one register's other bytes take zeros.
TEST(StrayAccess, PartOfARegisterKeepsItsOtherBytes) {
  Board board;
  std::vector<ev::StrayAccess> strays;
  straysOf(board, strays);
  Bus& bus = board.bus();
  // Enables interrupts 0 and 12.
  bus.write(chip::kNvicSetEnable, 0x00001001U, 32);
  // Byte 1 holds interrupts 8 to 15, and 0x10 is its bit 4, hence 8 + 4 = 12. If the other bytes
  // were filled with the register's current value instead of zeros, interrupt 0 would be disabled
  // as well.
  bus.write(chip::kNvicClearEnable + 1, 0x10, 8);  // interrupt 12 alone
  EXPECT_EQ(bus.read(chip::kNvicSetEnable, 32), 0x00000001U);
  // Byte 3 holds interrupts 24 to 31, so 0x80 sets number 31 and leaves number 0 enabled.
  bus.write(chip::kNvicSetEnable + 3, 0x80, 8);
  EXPECT_EQ(bus.read(chip::kNvicSetEnable, 32), 0x80000001U);
  bus.write(chip::kVectorTableOffset, chip::kSramBase, 32);
  // Replaces bits 8 to 15 alone; the other three bytes must come from the value stored just
  // before.
  bus.write(chip::kVectorTableOffset + 1, 0x12, 8);
  EXPECT_EQ(board.nvic().vtor(), (chip::kSramBase & 0xFFFF00FFU) | 0x1200U);
  // High byte first, then low: each write must keep what the other one stored, giving 0x0321.
  bus.write(chip::clockDivider(0) + 1, 0x03, 8);
  bus.write(chip::clockDivider(0), 0x21, 8);
  EXPECT_EQ(board.peripherals().clocks().divider(0), 0x0321U);
  EXPECT_TRUE(strays.empty());
}

// A stray access in a loop is one event; the board counts the repeats.
TEST(StrayAccess, RepeatsAtOnePlaceAreOneEventWithACount) {
  Board board;
  std::vector<ev::StrayAccess> strays;
  straysOf(board, strays);
  const std::uint32_t unused = chip::kRadioClkBlock.reg(chip::UdbReg::Control);
  // Time moves before each write, so the first falls at cycle 10 and the last at 1000 * 10 =
  // 10000. The value changes on every pass, which shows that it is not part of what makes two
  // accesses the same place.
  for (int i = 0; i < 1000; ++i) {
    board.sched().advanceBy(10);
    board.bus().write(unused, static_cast<std::uint32_t>(i & 0xFF), 8);
  }
  board.bus().read(unused, 8);  // another direction: another place
  ASSERT_EQ(strays.size(), 2U);
  ASSERT_EQ(board.strays().size(), 2U);
  const StrayRecord& w = board.strays()[0];
  EXPECT_EQ(w.count, 1000U);
  EXPECT_EQ(w.t, 10U);
  EXPECT_EQ(w.lastT, 10000U);
  // The record keeps the first access as it was, with value 0, and not the latest, which wrote 999
  // & 0xFF = 231.
  EXPECT_EQ(w.first.value, 0U);
  EXPECT_EQ(board.strays()[1].count, 1U);
}

// Messages name the register the firmware touched: any byte of a register
// gives its name, an address no register holds gives none.
TEST(RegisterNames, TheBusNamesTheRegisterAtAnAddress) {
  // Entries with an added offset, such as the divider plus 1 or SHPR2 plus 3, ask for a byte
  // inside a register rather than its first one.
  Board board;
  const struct {
    std::uint32_t addr;
    const char* name;
  } cases[] = {
      {chip::kReplyline, "CYREG_B1_UDB09_ST"},
      {chip::kRadioRxFifo, "CYREG_B1_UDB10_F0"},
      {chip::clockDivider(chip::kRadioClock) + 1, "CYREG_CLKDIST_DCFG2_CFG0"},
      {chip::kPllStatus, "CYREG_FASTCLK_PLL_SR"},
      {chip::kPicu15Status, "CYREG_PICU15_INTSTAT"},
      {chip::kNvicSetEnable + 2, "CYREG_NVIC_SETENA0"},
      {chip::nvicPriority(12), "CYREG_NVIC_PRI_12"},
      {chip::kShpr2 + 3, "SHPR2"},
      {chip::kHostTxBlock.reg(chip::UdbReg::Control), ""},
      {chip::kScsBase + 0x004, ""},
      {chip::UdbBlock{1, 11}.base(), ""},
      {chip::kSramBase, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    EXPECT_EQ(board.bus().registerName(c.addr), c.name);
  }
  // The table includes the base of slot 11 in bank 1, where a real read halts the board, so an
  // empty list shows that the lookup never goes through the access path.
  EXPECT_TRUE(board.halts().empty()) << "a lookup is no access";
}

}  // namespace
