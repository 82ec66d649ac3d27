// The board signal registers: Cmd_pin, CmdResp and the LED, and the sleep
// backups of the two control registers.
#include <gtest/gtest.h>

#include "CmdControl.h"
#include "Nodlamp.h"
#include "Replyline.h"
#include "chip_bits.h"
#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;
using namespace tw::testing::chip;

// Comparing whole bytes shows that the other seven bits read as zero too. High, low, high covers a
// change in both directions, so a value held over from the previous read would show.
TEST(Signals, ReplylineReadsExactlyTheLevel) {
  FwRig rig;
  Bytes reads;
  rig.exec([&] {
    rig.boot();
    for (const bool level : {true, false, true}) {
      rig.board.pin(PinId::CmdResp).set(level, rig.board.now());
      reads.push_back(TW_FW(rig, Replyline_Read)());
    }
  });
  EXPECT_EQ(reads, (Bytes{0x01, 0x00, 0x01}));
}

// All eight bits are written as ones, so whatever reads back as zero was dropped on the way.
TEST(Signals, ReplylineMaskKeepsBit0Only) {
  FwRig rig;
  std::uint8_t mask = 0;
  rig.exec([&] {
    rig.boot();
    TW_FW(rig, Replyline_WriteMask)(0xFF);
    mask = TW_FW(rig, Replyline_ReadMask)();
  });
  EXPECT_EQ(mask, 0x01U);
}

// Three reads of the whole register bracket the two calls, so a change to a neighbouring bit shows
// up as well as the intended one.
TEST(Signals, ReplylineInterruptEnableTouchesOnlyBit4) {
  FwRig rig;
  std::uint32_t before = 0;
  std::uint32_t enabled = 0;
  std::uint32_t disabled = 0;
  rig.exec([&] {
    rig.bootRadio();  // the radio port's bits live in the same register
    before = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
    TW_FW(rig, Replyline_InterruptEnable)();
    enabled = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
    TW_FW(rig, Replyline_InterruptDisable)();
    disabled = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
  });
  // The bit must be clear to begin with; otherwise before | kAuxIntEnable would equal before, and
  // an enable that did nothing would pass.
  EXPECT_EQ(before & kAuxIntEnable, 0U);
  EXPECT_EQ(enabled, before | kAuxIntEnable);
  EXPECT_EQ(disabled, before);
}

TEST(Signals, CmdControlDrivesCmdPinFromAHighStart) {
  FwRig rig;
  std::uint8_t atStart = 0;
  bool pinAtStart = false;
  std::vector<bool> levels;
  rig.exec([&] {
    rig.boot();
    atStart = TW_FW(rig, CmdControl_Read)();
    pinAtStart = rig.board.pin(PinId::CmdPin).level();
    // Starting with 0 makes the first write a real change from the high start level, and the pin
    // is sampled after each write to catch every step.
    for (const std::uint8_t v : Bytes{0, 1, 0}) {
      TW_FW(rig, CmdControl_Write)(v);
      levels.push_back(rig.board.pin(PinId::CmdPin).level());
    }
  });
  EXPECT_EQ(atStart, 0x01U);
  EXPECT_TRUE(pinAtStart);
  EXPECT_EQ(levels, (std::vector<bool>{false, true, false}));
}

TEST(Signals, ControlRegistersKeepTheirValueAcrossSleep) {
  const struct {
    const char* name;
    PinId pin;
    FwFunction<void(uint8)> write;
    FwFunction<uint8()> read;
    FwFunction<void()> sleep;
    FwFunction<void()> wakeup;
  } regs[] = {
      {"CmdControl", PinId::CmdPin, TW_FW_FUNCTION(CmdControl_Write), TW_FW_FUNCTION(CmdControl_Read),
       TW_FW_FUNCTION(CmdControl_Sleep), TW_FW_FUNCTION(CmdControl_Wakeup)},
      {"Nodlamp", PinId::AckLed, TW_FW_FUNCTION(Nodlamp_Write), TW_FW_FUNCTION(Nodlamp_Read),
       TW_FW_FUNCTION(Nodlamp_Sleep), TW_FW_FUNCTION(Nodlamp_Wakeup)},
  };
  for (const auto& r : regs) {
    SCOPED_TRACE(r.name);
    // A new rig for each register gives it a backup that no sleep has filled yet, which the first
    // wakeup below depends on.
    FwRig rig;
    std::uint8_t readBack = 0;
    std::uint8_t restored = 0;
    // 0xEE is neither 0 nor 1, so the check for 0 cannot pass on a value that was never read.
    std::uint8_t unsaved = 0xEE;
    rig.exec([&] {
      rig.boot();
      const auto write = r.write.in(rig.fw);
      const auto read = r.read.in(rig.fw);
      // Wakeup without a sleep writes the backup's initial 0.
      write(1);
      r.wakeup.in(rig.fw)();
      unsaved = read();
      write(1);
      readBack = read();
      r.sleep.in(rig.fw)();
      // The register is cleared between sleep and wakeup, so the 1 read afterwards can only have
      // come from the backup.
      write(0);
      r.wakeup.in(rig.fw)();
      restored = read();
    });
    EXPECT_EQ(unsaved, 0U);
    EXPECT_EQ(readBack, 1U);
    EXPECT_EQ(restored, 1U);
    // The last wakeup restored 1, and this confirms that the value reached the pin and not just
    // the register.
    EXPECT_TRUE(rig.board.pin(r.pin).level());
  }
}
