// What the ports keep their handlers out of: the queue and ring-buffer
// operations mask their own interrupt until their last access, and the
// read-modify-writes of an auxiliary control byte run with every interrupt
// masked, so that another context's change of its other bits survives.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Hostlink.h"
#include "Modlink.h"
#include "chip_bits.h"
#include "cyplatform.h"
#include "fw_rig.h"
#include "regmap.h"

namespace tw::board::testing {
namespace {

using namespace ::tw::testing::chip;

// The handler a test installs: a plain function, so it reaches the test
// through this.
std::function<void()> gTestHandler;
void testHandler() { gTestHandler(); }

// A firmware call with its arguments, as a case of a table.
template <class Decl, class... Args>
std::function<void(const FwRig&)> calling(FwFunction<Decl> f, Args... args) {
  return [f, args...](const FwRig& rig) { static_cast<void>(f.in(rig.fw)(args...)); };
}

// A request of `irq` that comes once the call has kept it out, globally or
// alone: looked for at every cycle, so that it lands wherever the call's
// time goes (a request due before the call masks anything is taken first).
void lookForTheMask(FwRig& rig, unsigned irq) {
  if (rig.board.primask() || !rig.board.nvic().enabled(irq)) {
    rig.board.nvic().pulse(irq);
    return;
  }
  rig.board.sched().after(1, [&rig, irq] { lookForTheMask(rig, irq); });
}

void requestOnceMasked(FwRig& rig, unsigned irq) {
  rig.board.sched().after(1, [&rig, irq] { lookForTheMask(rig, irq); });
}

// A request of the interrupt a call guards, made while the call keeps it out,
// is taken once, and only where the call lets it in: after its last register access,
// or, for a call that guards two stretches, between them (then the two
// accesses that mask and unmask the second follow).
TEST(InterruptGuards, GuardedCallsLetTheirInterruptInOnlyWhereTheyUnmaskIt) {
  const struct {
    const char* name;
    unsigned irq;
    bool bytes;  // with bytes in the ring buffer, or empty
    std::function<void(const FwRig&)> call;
    std::uint64_t accessesAfter = 0;  // of the call, once the handler ran
  } cases[] = {
      {"Modlink_ReadRxData, empty", 0, false, calling(TW_FW_FUNCTION(Modlink_ReadRxData))},
      {"Modlink_ReadRxData, bytes buffered", 0, true, calling(TW_FW_FUNCTION(Modlink_ReadRxData))},
      {"Modlink_GetChar, empty", 0, false, calling(TW_FW_FUNCTION(Modlink_GetChar))},
      {"Modlink_GetChar, bytes buffered", 0, true, calling(TW_FW_FUNCTION(Modlink_GetChar))},
      // The gathered errors, then the read.
      {"Modlink_GetByte", 0, true, calling(TW_FW_FUNCTION(Modlink_GetByte)), 2},
      {"Modlink_GetRxBufferSize", 0, true, calling(TW_FW_FUNCTION(Modlink_GetRxBufferSize))},
      // Modlink_ClearRxBuffer is not here: the image runs each of its guarded
      // stretches within one block, so on either core no time passes inside
      // them and no request can be timed to fall there.
      {"Hostlink_WriteTxData", 1, false, calling(TW_FW_FUNCTION(Hostlink_WriteTxData), uint8{0x41})},
      {"Hostlink_GetTxBufferSize", 1, false, calling(TW_FW_FUNCTION(Hostlink_GetTxBufferSize))},
      {"Hostlink_ClearTxBuffer", 1, false, calling(TW_FW_FUNCTION(Hostlink_ClearTxBuffer)), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FwRig rig(c.bytes ? withBurst({1, 2, 3}) : BoardConfig{});
    unsigned taken = 0;
    std::optional<std::uint64_t> accessesAtEntry;
    std::uint64_t accessesAtReturn = 0;
    gTestHandler = [&] {
      ++taken;
      if (!accessesAtEntry) {
        accessesAtEntry = rig.fw.accesses();
      }
    };
    rig.exec([&] {
      rig.bootRadio();
      TW_FW(rig, Hostlink_Start)();
      TW_FW(rig, CyDelay)(10);
      TW_FW_VAR(rig, CyRamVectors)[CY_INT_IRQ_BASE + c.irq] = &testHandler;
      requestOnceMasked(rig, c.irq);
      c.call(rig);
      accessesAtReturn = rig.fw.accesses();
    });
    EXPECT_EQ(taken, 1U);
    ASSERT_TRUE(accessesAtEntry.has_value());
    EXPECT_EQ(accessesAtReturn - *accessesAtEntry, c.accessesAfter)
        << "accesses of the call after the handler";
  }
  gTestHandler = nullptr;
}

// Another context stops the port while the call changes the FIFO-clear bit
// of the same auxiliary byte: the port stays stopped, since the call's
// read-modify-write cannot straddle the handler.
TEST(InterruptGuards, AuxiliaryByteChangesRunWithEveryInterruptMasked) {
  // Interrupt 4 is wired to nothing: the test's own.
  constexpr unsigned kIrq = 4;
  const struct {
    const char* name;
    std::function<void(const FwRig&)> call;
    std::function<void(const FwRig&)> stop;
    std::uint32_t reg;
    std::uint8_t bit;  // that the stop clears
  } cases[] = {
      // The radio port's FIFO clears (Modlink_ClearRxBuffer, Modlink_ClearTxBuffer)
      // take no time on either core between their read and write (one block of
      // the image), so no request can be timed to fall between them.
      {"Hostlink_ClearTxBuffer", calling(TW_FW_FUNCTION(Hostlink_ClearTxBuffer)),
       calling(TW_FW_FUNCTION(Hostlink_Stop)), CYREG_B0_UDB08_ACTL, kAuxIntEnable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FwRig rig;
    unsigned taken = 0;
    gTestHandler = [&] {
      ++taken;
      c.stop(rig);
    };
    std::uint8_t before = 0;
    rig.exec([&] {
      rig.bootRadio();
      TW_FW(rig, Hostlink_Start)();
      before = static_cast<std::uint8_t>(rig.board.bus().peek(c.reg, 8).value_or(0));
      TW_FW(rig, CyIntSetVector)(kIrq, &testHandler);
      rig.board.bus().write(CYREG_NVIC_SETENA0, irqBit(kIrq), 32);
      requestOnceMasked(rig, kIrq);
      c.call(rig);
    });
    EXPECT_EQ(taken, 1U);
    EXPECT_EQ(before & c.bit, c.bit) << "the port ran before";
    EXPECT_EQ(rig.board.bus().peek(c.reg, 8).value_or(0xFF) & (c.bit | kAuxFifoClear), 0U);
  }
  gTestHandler = nullptr;
}

}  // namespace
}  // namespace tw::board::testing
