// The board signal registers: Cmd_pin, CmdResp and the LED, and the sleep
// backups of the two control registers.
#include <gtest/gtest.h>

#include "fw_rig.h"
#include "regmap.h"

using namespace tw::board;
using namespace tw::board::testing;

TEST(Signals, ReplylineReadsExactlyTheLevel) {
  FwRig rig;
  Bytes reads;
  rig.exec([&] {
    rig.boot();
    for (const bool level : {true, false, true}) {
      rig.board.pin(PinId::CmdResp).set(level, rig.board.now());
      reads.push_back(rig.call8("Replyline_Read"));
    }
  });
  EXPECT_EQ(reads, (Bytes{0x01, 0x00, 0x01}));
}

TEST(Signals, ReplylineMaskKeepsBit0Only) {
  FwRig rig;
  std::uint8_t mask = 0;
  rig.exec([&] {
    rig.boot();
    rig.call("Replyline_WriteMask", 0xFF);
    mask = rig.call8("Replyline_ReadMask");
  });
  EXPECT_EQ(mask, 0x01U);
}

TEST(Signals, ReplylineInterruptEnableTouchesOnlyBit4) {
  FwRig rig;
  std::uint32_t before = 0;
  std::uint32_t enabled = 0;
  std::uint32_t disabled = 0;
  rig.exec([&] {
    rig.bootRadio();  // the radio port's bits live in the same register
    before = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
    rig.call("Replyline_InterruptEnable");
    enabled = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
    rig.call("Replyline_InterruptDisable");
    disabled = rig.board.bus().read(Replyline_sts_sts_reg__STATUS_AUX_CTL_REG, 8);
  });
  EXPECT_EQ(before & 0x10U, 0U);
  EXPECT_EQ(enabled, before | 0x10U);
  EXPECT_EQ(disabled, before);
}

TEST(Signals, CmdControlDrivesCmdPinFromAHighStart) {
  FwRig rig;
  std::uint8_t atStart = 0;
  bool pinAtStart = false;
  std::vector<bool> levels;
  rig.exec([&] {
    rig.boot();
    atStart = rig.call8("CmdControl_Read");
    pinAtStart = rig.board.pin(PinId::CmdPin).level();
    for (const std::uint8_t v : Bytes{0, 1, 0}) {
      rig.call("CmdControl_Write", v);
      levels.push_back(rig.board.pin(PinId::CmdPin).level());
    }
  });
  EXPECT_EQ(atStart, 0x01U);
  EXPECT_TRUE(pinAtStart);
  EXPECT_EQ(levels, (std::vector<bool>{false, true, false}));
}

TEST(Signals, ControlRegistersKeepTheirValueAcrossSleep) {
  const struct {
    const char* prefix;
    PinId pin;
  } regs[] = {{"CmdControl", PinId::CmdPin}, {"Nodlamp", PinId::AckLed}};
  for (const auto& r : regs) {
    SCOPED_TRACE(r.prefix);
    const std::string p = r.prefix;
    FwRig rig;
    std::uint8_t readBack = 0;
    std::uint8_t restored = 0;
    std::uint8_t unsaved = 0xEE;
    rig.exec([&] {
      rig.boot();
      // Wakeup without a sleep writes the backup's initial 0.
      rig.call((p + "_Write").c_str(), 1);
      rig.call((p + "_Wakeup").c_str());
      unsaved = rig.call8((p + "_Read").c_str());
      rig.call((p + "_Write").c_str(), 1);
      readBack = rig.call8((p + "_Read").c_str());
      rig.call((p + "_Sleep").c_str());
      rig.call((p + "_Write").c_str(), 0);
      rig.call((p + "_Wakeup").c_str());
      restored = rig.call8((p + "_Read").c_str());
    });
    EXPECT_EQ(unsaved, 0U);
    EXPECT_EQ(readBack, 1U);
    EXPECT_EQ(restored, 1U);
    EXPECT_TRUE(rig.board.pin(r.pin).level());
  }
}
