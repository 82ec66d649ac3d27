// What the emulated CPU tells a listener of the image's steps: each device
// access at the time the bus sees it, the delay loop once when it is
// entered, exceptions with the level they pre-empt; and what the cycle
// recorder makes of it adds up to the image's own time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu_rig.h"
#include "tw/board/cycle_table.h"

namespace emu_test {
namespace {

struct Heard {
  char kind;  // 'a'ccess, 'd'elay, 'e'ntry, 'x' exit
  Cycles t;
  unsigned depth;
  std::uint32_t arg;  // address, passes, exception
  bool operator==(const Heard&) const = default;
};

class Listener final : public EmuTrace {
 public:
  void access(std::uint32_t addr, unsigned /*width*/, bool write, std::uint32_t /*value*/, Cycles now,
              unsigned depth) override {
    if (write) {
      heard.push_back({'a', now, depth, addr});
    }
  }
  void delay(std::uint32_t passes, Cycles now, unsigned depth) override {
    heard.push_back({'d', now, depth, passes});
  }
  void entry(unsigned exception, Cycles now, unsigned depth) override {
    heard.push_back({'e', now, depth, exception});
  }
  void exit(Cycles now, unsigned depth) override { heard.push_back({'x', now, depth, 0}); }
  std::vector<Heard> heard;
};

// delay.S: a probe write, 6000 passes of the delay loop, a probe write; an
// interrupt in the loop writes the probe as well.
TEST(EmuTrace, TellsEachStepOnceAtTheTimeTheBoardSeesIt) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "fast-forward" : "every instruction");
    Listener listener;
    Rig rig("delay", EmuOptions{.skip = skip, .trace = &listener});
    rig.board.sched().at(Cycles{5001}, [&rig] { rig.board.nvic().pulse(0); });
    rig.run();
    const auto& w = rig.probe.writes;
    ASSERT_EQ(w.size(), 3U);
    const auto& h = listener.heard;
    // The enable write to the interrupt controller comes first.
    ASSERT_EQ(h.size(), 7U);
    EXPECT_EQ(h[0].arg, 0xE000E100U);
    EXPECT_EQ(h[1], (Heard{'a', w[0].t, 0, kProbeBase}));
    EXPECT_EQ(h[2].kind, 'd');
    EXPECT_EQ(h[2].arg, 6000U);
    EXPECT_GE(h[2].t, w[0].t);
    EXPECT_EQ(h[3].kind, 'e');
    EXPECT_EQ(h[3].arg, 16U);
    EXPECT_EQ(h[3].depth, 0U);
    EXPECT_GE(h[3].t, Cycles{5001});
    EXPECT_EQ(h[4], (Heard{'a', w[1].t, 1, kProbeBase + 8}));
    EXPECT_EQ(h[5].kind, 'x');
    EXPECT_EQ(h[5].depth, 0U);
    // Resumed after the handler, the loop is the same delay.
    EXPECT_EQ(h[6], (Heard{'a', w[2].t, 0, kProbeBase + 4}));
  }
}

// The recorder takes the loop's passes and the handler's time off the
// thread's steps: what is left, with them, is the image's time.
TEST(EmuTrace, RecordedCostsAddUpToTheImagesTime) {
  CycleRecorder rec;
  Rig rig("delay", EmuOptions{.skip = false, .trace = &rec});
  rec.beginRun();
  rig.run();
  ASSERT_EQ(rig.probe.writes.size(), 2U);
  const CycleTable table(rec.contexts());

  StepHistory h;
  h.reset(Step::start(), 0);
  Cycles t = 0;
  for (const Step& s : {Step::write(0xE000E100, 32, 1), Step::write(kProbeBase, 32, 0), Step::delay(6000),
                        Step::write(kProbeBase + 4, 32, 0)}) {
    const auto c = table.find(h, s);
    ASSERT_TRUE(c.has_value()) << s.text(true);
    t += *c + (s.kind == StepKind::Delay ? 6000 * kDelayPassCycles : 0);
    h.push(s);
  }
  EXPECT_EQ(t, rig.probe.writes[1].t);
}

}  // namespace
}  // namespace emu_test
