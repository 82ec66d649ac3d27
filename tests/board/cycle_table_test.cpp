// The cycle table: what the recorder makes of the image's steps, how a
// context is looked up, and the file the two meet in.
#include "tw/board/cycle_table.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace tw::board {
namespace {

// The tests run the whole way a step's cost travels. CycleRecorder takes bus accesses, delays,
// entries and exits with their times and turns them into contexts, each a few steps and the cycles
// the last one took. The contexts are written to bytes and read back as a CycleTable, which is
// then asked with a StepHistory and the step about to be made. Level and order matter throughout:
// an answer belongs to the level it was recorded at, and a history must be pushed in the order the
// steps happened.
constexpr std::uint32_t kStatus = 0x40011084;
constexpr std::uint32_t kData = 0x40011082;
constexpr std::uint32_t kLine = 0x40011094;

// Each history begins with the start step, so historyOf({}) still holds one step and matches what
// the recorder keeps right after beginRun.
StepHistory historyOf(const std::vector<Step>& steps, unsigned level = 0) {
  StepHistory h;
  h.reset(Step::start(), level);
  for (const Step& s : steps) {
    h.push(s);
  }
  return h;
}

// Through the file, as the host build gets it.
CycleTable tableOf(const CycleRecorder& rec) {
  // Going through bytes rather than handing the contexts straight to a table makes each test that
  // uses this check the writer and the reader as well.
  std::ostringstream out;
  CycleTable::write(out, rec.contexts(), "test");
  const std::string bytes = out.str();
  return CycleTable::read(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "test table");
}

// The arguments of access are address, width, whether it writes, the value, the time and the
// level. Times are absolute, and the expected costs are the differences worked out beside the
// calls.
TEST(CycleRecorder, ChargesEachStepTheTimeSinceTheOneBefore) {
  CycleRecorder rec;
  rec.beginRun();
  rec.access(kData, 8, true, 0xFF, 500, 0);      // 500 from power-up
  rec.access(kStatus, 8, false, 0, 520, 0);      // 20
  rec.delay(120, 530, 0);                        // 10; the passes are not the step's
  rec.access(kLine, 8, false, 1, 1020, 0);       // 1020 - 530 - 120 * 4 = 10
  rec.entry(16, 1030, 0);                        // a handler between two steps...
  rec.access(kStatus, 8, false, 0x20, 1050, 1);  // ... 1050 - 1030 - 12 = 8 into it
  rec.exit(1080, 0);                             // 1080 - 12 - 1050 = 18 to its return
  rec.access(kLine, 8, false, 0, 1100, 0);       // 1100 - 1020 - (1080 - 1030) = 30
  const CycleTable t = tableOf(rec);

  // The history is moved on by hand just as the run went. A read is asked for without its value,
  // since that is not known before the read is made, and pushed with it afterwards; a write or a
  // delay is the same step both times.
  StepHistory h = historyOf({});
  EXPECT_EQ(t.find(h, Step::write(kData, 8, 0xFF)), Cycles{500});
  h.push(Step::write(kData, 8, 0xFF));
  EXPECT_EQ(t.find(h, Step::read(kStatus, 8)), Cycles{20});
  h.push(Step::read(kStatus, 8, 0));
  EXPECT_EQ(t.find(h, Step::delay(120)), Cycles{10});
  h.push(Step::delay(120));
  EXPECT_EQ(t.find(h, Step::read(kLine, 8)), Cycles{10});
  h.push(Step::read(kLine, 8, 1));
  EXPECT_EQ(t.find(h, Step::read(kLine, 8)), Cycles{30});

  // The handler has a history of its own that begins at its entry, not at the step it interrupted.
  // It is asked at level 1, the level the access inside the handler was recorded with.
  StepHistory handler;
  handler.reset(Step::entry(16), 1);
  EXPECT_EQ(t.find(handler, Step::read(kStatus, 8)), Cycles{8});
  handler.push(Step::read(kStatus, 8, 0x20));
  EXPECT_EQ(t.find(handler, Step::ret()), Cycles{18});
  // Another level knows nothing of it.
  StepHistory deeper;
  // Same steps as above, so only the level differs. A hit here would mean that costs leak from one
  // nesting depth into another.
  deeper.reset(Step::entry(16), 2);
  deeper.push(Step::read(kStatus, 8, 0x20));
  EXPECT_FALSE(t.find(deeper, Step::ret()).has_value());
}

// A poll's read after a write: each run of the poll charges what its loop
// took most often, the lower of a tie.
TEST(CycleRecorder, KeepsTheCostSeenMostOften) {
  CycleRecorder rec;
  // The write is at 100 and each gap is the time to the next read, so gaps 7, 12, 12, 12 put the
  // reads at 107, 119, 131 and 143.
  const auto poll = [&](const std::vector<Cycles>& gaps) {
    rec.beginRun();
    Cycles t = 100;
    rec.access(kData, 8, true, 1, t, 0);
    for (const Cycles g : gaps) {
      t += g;
      rec.access(kStatus, 8, false, 0, t, 0);
    }
  };
  poll({7, 12, 12, 12});
  poll({7, 12, 13, 13});
  poll({7, 13, 13, 12});
  const CycleTable t = tableOf(rec);
  // After one read the second gaps count: 12, 12 and 13, so 12 wins. After repeated reads the
  // third and fourth gaps share one context: 12, 12, then 13, 13, then 13, 12. That is three of
  // each, and the tie goes to the lower.
  StepHistory h = historyOf({Step::write(kData, 8, 1), Step::read(kStatus, 8, 0)});
  EXPECT_EQ(t.find(h, Step::read(kStatus, 8)), Cycles{12}) << "12 twice, 13 once after one read";
  h.push(Step::read(kStatus, 8, 0));  // repeated from here on
  EXPECT_EQ(t.find(h, Step::read(kStatus, 8)), Cycles{12}) << "12 three times, 13 three times";
}

TEST(StepHistory, AStepMadeAgainAtOnceIsOneRepeatedStep) {
  const Step r = Step::read(kStatus, 8, 0);
  const Step next = Step::read(kStatus, 8);
  const StepHistory once = historyOf({r});
  const StepHistory twice = historyOf({r, r});
  // Nine equal reads must fold to the same history as two, or a poll's cost would depend on how
  // long it had been waiting.
  const StepHistory many = historyOf({r, r, r, r, r, r, r, r, r});
  EXPECT_NE(once.longestKey(next), twice.longestKey(next));
  EXPECT_EQ(twice.longestKey(next), many.longestKey(next));
  // The two steps are the start and the folded read. backCode counts from the newest, so 0 is the
  // read and 1 the start.
  ASSERT_EQ(many.size(), 2U);
  Step repeated = r;
  repeated.repeated = true;
  EXPECT_EQ(many.backCode(0), repeated.seen());
  EXPECT_EQ(many.backPlain(0), repeated.plain());
  EXPECT_EQ(many.backCode(1), Step::start().seen());
  // Another value is another step.
  EXPECT_EQ(historyOf({r, Step::read(kStatus, 8, 2)}).size(), 3U);
}

// The host core asks with the key the history keeps up as it goes; the
// table is filled with keys made from whole contexts. They must agree for
// any steps, the window full or not.
TEST(StepHistory, ItsKeyIsTheKeyOfTheWholeContext) {
  // A fixed seed makes a failing trial number lead to the same steps on the next run.
  std::mt19937 rng(7);
  const std::vector<Step> pool = {Step::read(kStatus, 8, 0),
                                  Step::read(kStatus, 8, 2),
                                  Step::write(kData, 8, 0xFE),
                                  Step::read(kLine, 8, 1),
                                  Step::delay(120),
                                  Step::entry(16),
                                  Step::ret(),
                                  Step::write(0xE000E100, 32, 1)};
  for (int trial = 0; trial < 200; ++trial) {
    StepHistory h;
    h.reset(Step::start(), 3);
    // The context as steps, the repeats folded, the last five kept.
    std::vector<Step> steps{Step::start()};
    // Between 0 and 19 steps are pushed, so some trials stay short of the window and others
    // overflow it. With none the context is the start step alone.
    const auto n = static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
      const Step s = pool[rng() % pool.size()];
      h.push(s);
      if (steps.back().sameAs(s)) {
        steps.back().repeated = true;
      } else {
        steps.push_back(s);
      }
    }
    // Trimming once at the end gives the same window as trimming at each push, because folding
    // looks only at the newest step. With five kept, eight folded steps lose their oldest three,
    // the start step among them.
    if (steps.size() > kCycleOrder - 1) {
      steps.erase(steps.begin(), steps.end() - (kCycleOrder - 1));
    }
    const Step next = pool[rng() % pool.size()];
    std::vector<std::uint64_t> codes;
    for (const Step& s : steps) {
      codes.push_back(s.seen());
    }
    // The step being asked about goes in by what is known before it is made, while the steps
    // behind it go in with what they returned.
    codes.push_back(next.known());
    ASSERT_EQ(h.size(), steps.size());
    ASSERT_EQ(h.longestKey(next),
              cycleKey(CycleFamily::Values, 3, codes.data(), static_cast<unsigned>(codes.size())))
        << "trial " << trial;
  }
}

// Asked in turn: the longest context with values, the same plain, then one
// step shorter, down to the step alone; the first one known answers.
TEST(CycleTable, AsksTheLongestContextFirstWithValuesThenPlain) {
  const Step w = Step::write(kData, 8, 0xFF);
  const Step zero = Step::read(kStatus, 8, 0);
  const Step two = Step::read(kStatus, 8, 2);
  const Step next = Step::read(kStatus, 8);
  // Works on a copy, so w and zero keep their values for the contexts of the Values family.
  const auto plain = [](Step s) {
    s.value = 0;
    return s;
  };
  using C = CycleTable::Context;
  // The four costs all differ, so the cycles alone tell which context answered.
  const CycleTable t({C{CycleFamily::Values, 0, {Step::start(), w, zero, next}, 11},
                      C{CycleFamily::Plain, 0, {Step::start(), plain(w), plain(zero), next}, 22},
                      C{CycleFamily::Values, 0, {w, two, next}, 33}, C{CycleFamily::Plain, 0, {next}, 44}});
  // The rank counts the questions asked before the hit: two for each step the context is shortened
  // by, plus one if the plain form answered. In the third case start, zero, w, two, next shrinks
  // by two steps to w, two, next, found with values, so the rank is 2 * 2 = 4. In the last case
  // start, line, next shrinks to next alone, found plain, so it is 2 * 2 + 1 = 5.
  const struct {
    const char* name;
    std::vector<Step> steps;
    Cycles cycles;
    unsigned rank;
  } cases[] = {
      {"the whole context with values", {w, zero}, 11, 0},
      {"another value: the whole context plain", {w, two}, 22, 1},
      {"another start: two steps shorter with values", {zero, w, two}, 33, 4},
      {"nothing longer known: the step alone", {Step::read(kLine, 8, 0)}, 44, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StepHistory h = historyOf(c.steps);
    const auto a = t.answer(h, next);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->cycles, c.cycles);
    EXPECT_EQ(a->rank, c.rank);
    EXPECT_EQ(t.find(h, next), c.cycles);
  }
  // No context ends in a read of this address, so even the step alone is unknown and the result is
  // empty rather than a cost borrowed from another step.
  EXPECT_FALSE(t.find(historyOf({w}), Step::read(kLine, 8)).has_value());
}

TEST(CycleTable, StepsReadAsWrittenInTheTablesText) {
  Step again = Step::read(kLine, 8, 1);
  again.repeated = true;
  // Pass counts and exception numbers are decimal, while addresses and values are hexadecimal
  // without a prefix. A trailing plus marks a repeated step, and text(false) leaves out the value.
  const struct {
    Step step;
    bool value;
    const char* text;
  } cases[] = {
      {Step::start(), true, "s"},
      {Step::ret(), true, "x"},
      {Step::delay(7200000), true, "d7200000"},
      {Step::entry(28), true, "e28"},
      {Step::read(kStatus, 8, 0x21), true, "r8@40011084=21"},
      {Step::read(kStatus, 8, 0x21), false, "r8@40011084"},
      {Step::write(0xE000ED08, 32, 0x1FFF8000), true, "w32@e000ed08=1fff8000"},
      {again, true, "r8@40011094=1+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.step.text(c.value), c.text);
  }
  CycleRecorder rec;
  rec.beginRun();
  rec.access(kData, 8, true, 0xFF, 500, 0);
  rec.access(kStatus, 8, false, 0, 520, 0);
  std::ostringstream text;
  CycleTable::describe(text, rec.contexts(), "here");
  EXPECT_NE(text.str().find("Measured on here."), std::string::npos);
  // A line starts with the family and the level, then the cycles, here 520 - 500 = 20. The last
  // step has no value because it is the one asked about.
  EXPECT_NE(text.str().find("\nV 0 20 1 s w8@40011082=ff r8@40011084\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nP 0 20 1 w8@40011082 r8@40011084\n"), std::string::npos) << text.str();
  // Without values in it, a context is only asked with them.
  EXPECT_NE(text.str().find("\nV 0 20 1 r8@40011084\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("\nP 0 20 1 r8@40011084\n"), std::string::npos) << text.str();
}

TEST(CycleTable, AFileItDidNotWriteIsRefused) {
  std::ostringstream good;
  CycleTable::write(good, {CycleTable::Context{CycleFamily::Plain, 0, {Step::ret()}, 7}}, "here");
  const std::string g = good.str();
  const auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The unchanged bytes must be read first, or the refusals below could come from a file that was
  // never good.
  const CycleTable t = CycleTable::read(bytes(g), "t");
  EXPECT_EQ(t.size(), 1U);
  EXPECT_EQ(t.source(), "here");
  // The file holds a single entry in its last sixteen bytes, the first eight of them its key, so
  // only the key is cleared and the file keeps its length.
  std::string zeroKey = g;
  std::fill(zeroKey.end() - 16, zeroKey.end() - 8, '\0');
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {"", "t: not a cycle table"},
      {"tarnwick-cycles 1\nV 0 12 3 r8@1\n", "t: not a cycle table of this build"},
      {"tarnwick-cycles 2\nsource x", "t: its header is cut short"},
      {g.substr(0, g.size() - 1), "t: its entries do not fill the file"},
      {g + "x", "t: its entries do not fill the file"},
      {"tarnwick-cycles 2\nsource x\n-1\n", "t: its entries do not fill the file"},
      {zeroKey, "t: entry 0 has no key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // Returning at all is a failure here. Only part of the message is compared, so the text may
    // say more than the case lists.
    try {
      (void)CycleTable::read(bytes(c.file), "t");
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(CycleTable, LivesBesideTheFirmwareLibrary) {
  const tw::testing::ScratchDir dir;
  const std::string lib = dir.file("libfw.so");
  EXPECT_EQ(CycleTable::pathBeside(lib), dir.file("libfw.cycles"));
  EXPECT_EQ(CycleTable::besideLibrary(lib), nullptr);
  // A second library name keeps this part independent of the lookup above, which found no file.
  const std::string other = dir.file("libother.so");
  std::ostringstream file;
  CycleTable::write(file, {CycleTable::Context{CycleFamily::Plain, 0, {Step::write(kData, 8, 0)}, 9}},
                    "here");
  dir.write("libother.cycles", file.str());
  const auto t = CycleTable::besideLibrary(other);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->source(), "here");
  // The entry was made with value 0 and is asked with 1. It answers because a plain context
  // ignores the value written.
  EXPECT_EQ(t->find(historyOf({}), Step::write(kData, 8, 1)), Cycles{9});
  // This compares pointers, so a second table with equal contents would not pass.
  EXPECT_EQ(CycleTable::besideLibrary(other), t) << "read once";
}

}  // namespace
}  // namespace tw::board
