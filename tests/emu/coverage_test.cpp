// Coverage of the image from the instructions the emulated CPU executed: the
// test image CoverageProbe, whose every count is known, gives exactly those
// counts, with fast-forward and without; and the real image's tracefile is
// one lcov reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "emu_rig.h"
#include "tw/board/image_coverage.h"
#include "tw/sim/firmware_symbols.h"

namespace {

using namespace tw::board;

// Relative to the repository's root. markedLine puts TW_SOURCE_DIR in front to open the file,
// while the tests look it up unchanged among the tracefile's SF names, so the spelling has to suit
// both.
const std::string kProbeSource = "tests/emu/firmware/coverage_probe.cpp";

// A tracefile read back: per file, DA, FNDA and BRDA records by line.
struct Trace {
  struct File {
    std::map<int, std::uint64_t> lines;
    std::map<std::string, std::uint64_t> functions;
    // The index in the list is the BRDA block number, so a line with two conditional instructions
    // has two entries, as "2/1" and "1/2" for the ite case.
    std::map<int, std::vector<std::string>> branches;  // "taken/not taken" per block, in order
    std::map<std::string, std::size_t> totals;         // LF, LH, ...
  };
  std::map<std::string, File> files;

  // Reads the text line by line. An SF record selects the file that the records after it belong
  // to, so it has to come before them. The pointer f stays valid while more files are added
  // because std::map does not move its elements.
  explicit Trace(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    File* f = nullptr;
    std::map<std::pair<int, int>, std::string> ways;
    while (std::getline(in, line)) {
      // A line without a colon, such as end_of_record, becomes a key with an empty value; it
      // matches none of the branches below and is passed over.
      const auto colon = line.find(':');
      const std::string key = line.substr(0, colon);
      const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      if (key == "SF") {
        f = &files[value];
      } else if (key == "DA") {
        f->lines[std::stoi(value)] = std::stoull(value.substr(value.find(',') + 1));
      } else if (key == "FNDA") {
        const auto comma = value.find(',');
        // FNDA has the count first and the name after it, the other way round from DA: "2,main"
        // stores 2 under main.
        f->functions[value.substr(comma + 1)] = std::stoull(value.substr(0, comma));
      } else if (key == "BRDA") {
        std::istringstream v(value);
        std::string l, block, way, count;
        std::getline(v, l, ',');
        std::getline(v, block, ',');
        std::getline(v, way, ',');
        std::getline(v, count, ',');
        auto& list = f->branches[std::stoi(l)];
        const auto b = static_cast<std::size_t>(std::stoi(block));
        // Block numbers index the list directly, so it grows to hold block b; a block number that
        // is passed over stays an empty string and would fail the comparison with the expected
        // list.
        if (list.size() <= b) {
          list.resize(b + 1);
        }
        // Only way 0 goes without a slash, so it has to come before way 1 of the same block. The
        // count stays text, which also keeps lcov's "-" for a branch never reached.
        list[b] += (way == "0" ? "" : "/") + count;
      } else if (key == "LF" || key == "LH" || key == "FNF" || key == "FNH" || key == "BRF" || key == "BRH") {
        f->totals[key] = std::stoul(value);
      }
    }
  }
};

// The line of the probe's source marked "cov:<name>".
int markedLine(const std::string& name) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/" + kProbeSource);
  std::string line;
  // Counts from 1, as the DA records do.
  for (int n = 1; std::getline(in, line); ++n) {
    // A plain substring search that takes the first hit: a mark that begins another mark would
    // also match the longer one if that came earlier in the source.
    if (line.find("// cov:" + name) != std::string::npos) {
      return n;
    }
  }
  // ADD_FAILURE does not leave the function. The 0 returned is no source line, so the caller's
  // check that the line is in the trace fails next.
  ADD_FAILURE() << "no line marked cov:" << name;
  return 0;
}

// Runs the probe image once on a fresh board and returns its tracefile as text. The core gets only
// a pointer to coverage, which is declared first and so outlives it.
std::string probeTracefile(bool skip) {
  ImageCoverage coverage(ElfImage::load(TW_COVERAGE_PROBE_IMAGE_PATH));
  EmuOptions options = tw::sim::tarnwickOptions(skip);
  options.coverage = &coverage;
  Board board;
  EmuCore core(TW_COVERAGE_PROBE_IMAGE_PATH, options);
  // The time has to cover the whole probe, its 100000 countdown passes included, or the counts
  // fall short.
  board.run(core, ms(50));
  EXPECT_EQ(coverage.runs(), 1U);
  return imageTracefile(coverage, TW_COVERAGE_PROBE_IMAGE_PATH, "", "probe");
}

class ImageCoverageProbe : public ::testing::TestWithParam<bool> {
 protected:
  // A missing image fails these tests, where the plain tests on the probe skip. A fatal failure in
  // SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TW_COVERAGE_PROBE_IMAGE_PATH))
        << "the test image " << TW_COVERAGE_PROBE_IMAGE_PATH
        << " does not exist: build the arm preset first, or point TW_COVERAGE_PROBE_IMAGE at it";
  }
};

TEST_P(ImageCoverageProbe, CountsEveryLineBranchAndFunctionAsTheProbeRunsThem) {
  const Trace trace(probeTracefile(GetParam()));
  ASSERT_TRUE(trace.files.contains(kProbeSource));
  const Trace::File& f = trace.files.at(kProbeSource);
  struct Case {
    const char* mark;
    std::uint64_t runs;
    std::vector<std::string> branches;  // taken/not taken, per conditional instruction
  };
  // In each row with branches, taken plus not taken gives the line's runs: the countdown's branch
  // goes back 99999 times and falls through once, 100000 in all.
  const Case cases[] = {
      {"cbz-both", 2, {"1/1"}},
      {"cbnz-one", 2, {"2/0"}},
      {"ite", 3, {"2/1", "1/2"}},  // moveq passes twice, movne once
      {"never", 0, {}},
      {"helper", 1, {}},
      {"countdown", 100000, {"99999/1"}},  // the skipped passes count as run
      {"guard", 1, {"1/0"}},               // the call it guards never happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    const int line = markedLine(c.mark);
    // Holds for "never" too: a line that did not run must still be listed, with count 0.
    ASSERT_TRUE(f.lines.contains(line));
    EXPECT_EQ(f.lines.at(line), c.runs);
    const auto it = f.branches.find(line);
    // A line without BRDA records has no entry in the map and counts as an empty list, so "never"
    // and "helper" also check that no branch is reported there.
    EXPECT_EQ(it == f.branches.end() ? std::vector<std::string>{} : it->second, c.branches);
  }
  const std::map<std::string, std::uint64_t> functions = {{"CoverageProbe_Zero", 2},
                                                          {"CoverageProbe_NonZero", 2},
                                                          {"CoverageProbe_Pick", 3},
                                                          {"CoverageProbe_Never", 0},
                                                          {"CoverageProbe_Countdown", 1},
                                                          {"CoverageProbe_Helper", 2},
                                                          {"main", 1}};
  for (const auto& [name, count] : functions) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(f.functions.contains(name));
    EXPECT_EQ(f.functions.at(name), count);
  }
}

TEST(ImageCoverage, FastForwardChangesNoCount) {
  if (!std::filesystem::exists(TW_COVERAGE_PROBE_IMAGE_PATH)) {
    GTEST_SKIP() << "no test image";
  }
  // Compares the whole text, so a difference in a single count or in the order of records fails.
  EXPECT_EQ(probeTracefile(true), probeTracefile(false));
}

INSTANTIATE_TEST_SUITE_P(Modes, ImageCoverageProbe, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Skip" : "NoSkip"; });

// Checks the decoding alone: coverage is built from the image and no core runs. The offsets are
// those of the probe's instructions, so a change to its code moves them.
TEST(ImageCoverage, DecodesBranchesAndItBlocksOfTheProbe) {
  if (!std::filesystem::exists(TW_COVERAGE_PROBE_IMAGE_PATH)) {
    GTEST_SKIP() << "no test image";
  }
  const ElfImage image = ElfImage::load(TW_COVERAGE_PROBE_IMAGE_PATH);
  const ImageCoverage coverage(image);
  const auto at = [&](const char* symbol, std::uint32_t offset) {
    const ElfSymbol* s = image.symbol(symbol);
    EXPECT_NE(s, nullptr) << symbol;
    // Bit 0 of a Thumb function's symbol marks the instruction set and is no part of the address,
    // so it is cleared before the offset is added.
    const int i = coverage.indexOf((s->value & ~1U) + offset);
    EXPECT_GE(i, 0) << symbol << "+" << offset;
    return coverage.code()[static_cast<std::size_t>(i)];
  };
  const CodeInsn cbz = at("CoverageProbe_Zero", 0);
  EXPECT_EQ(cbz.kind, CodeInsn::Kind::Branch);
  EXPECT_EQ(cbz.target, (image.symbol("CoverageProbe_Zero")->value & ~1U) + 6U);
  const CodeInsn moveq = at("CoverageProbe_Pick", 4);
  const CodeInsn movne = at("CoverageProbe_Pick", 6);
  EXPECT_EQ(moveq.kind, CodeInsn::Kind::InIt);
  EXPECT_EQ(moveq.cond, 0);  // EQ
  EXPECT_EQ(movne.kind, CodeInsn::Kind::InIt);
  EXPECT_EQ(movne.cond, 1);                                            // NE
  EXPECT_EQ(at("CoverageProbe_Pick", 8).kind, CodeInsn::Kind::Plain);  // bx lr, after the block
  // The branch at offset 2 goes back to the function's first instruction; this is the loop whose
  // passes the count test expects.
  const CodeInsn bne = at("CoverageProbe_Countdown", 2);
  EXPECT_EQ(bne.kind, CodeInsn::Kind::Branch);
  EXPECT_EQ(bne.target, image.symbol("CoverageProbe_Countdown")->value & ~1U);
  // The literal pool after a function is no code.
  EXPECT_LT(coverage.indexOf((image.symbol("CoverageProbe_Never")->value & ~1U) + 12U), 0);
}

// Several runs add up; a run on the real image gives a tracefile whose files
// are named from the repository's root.
TEST(ImageCoverage, RunsAddUpAndTheImagesFilesAreNamedFromTheRoot) {
  if (!std::filesystem::exists(TW_IMAGE_PATH)) {
    GTEST_SKIP() << "no image";
  }
  // One coverage object serves both runs, while each run gets a new board and core. The second run
  // thus repeats the first from power-up, and each count must come out exactly doubled.
  ImageCoverage coverage(ElfImage::load(TW_IMAGE_PATH));
  EmuOptions options = tw::sim::tarnwickOptions(true);
  options.coverage = &coverage;
  std::vector<ImageCoverage::Counts> once;
  for (int run = 0; run < 2; ++run) {
    Board board;
    EmuCore core(TW_IMAGE_PATH, options);
    board.run(core, ms(3000));
    if (run == 0) {
      // Taken after the first run only, as the base for the doubling.
      once = coverage.counts();
    }
  }
  const auto twice = coverage.counts();
  ASSERT_EQ(once.size(), twice.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(twice[i].runs, 2 * once[i].runs) << i;
  }
  const Trace trace(imageTracefile(coverage, TW_IMAGE_PATH, TW_SOURCE_DIR, "image"));
  ASSERT_TRUE(trace.files.contains("firmware/app/Rx.cpp"));
  EXPECT_GT(trace.files.at("firmware/app/Rx.cpp").functions.at("Rxt"), 0U);
  for (const auto& [name, f] : trace.files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::exists(std::string(TW_SOURCE_DIR) + "/" + name));
    // The map keeps one entry per line number, so a line listed twice in DA records would leave
    // fewer entries than LF states.
    EXPECT_EQ(f.totals.at("LF"), f.lines.size());
  }
}

}  // namespace
