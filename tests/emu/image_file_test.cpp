// An image file read and checked once: what cannot run is refused with the
// reason, and every core made from it runs what was read then, whatever
// becomes of the file.
#include "tw/board/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tw/board/board.h"
#include "tw/board/chip.h"
#include "tw/board/emu_core.h"
#include "tw/sim/firmware_symbols.h"

namespace emu_test {
namespace {

using namespace tw::board;

// Builds the smallest image checkImageFits can judge: one segment of zero bytes whose file data is
// as long as its memory size. The load and run addresses are equal, so a case varies only where
// the segment lands and how long it is.
ElfImage oneSegment(std::uint32_t paddr, std::size_t bytes) {
  ElfImage image;
  ElfSegment seg;
  seg.vaddr = paddr;
  seg.paddr = paddr;
  seg.memsz = static_cast<std::uint32_t>(bytes);
  seg.data.assign(bytes, 0);
  image.segments.push_back(std::move(seg));
  return image;
}

// Gives the reason as text, so that cases can search it. If the file opens after all, "<opened>"
// matches none of the reasons and the case fails; an exception of another type is not caught here.
std::string whyNot(const std::string& path) {
  try {
    (void)openImageFile(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<opened>";
}

TEST(ImageFile, RefusesWhatCannotRunSayingWhy) {
  const tw::testing::ScratchDir dir;
  const struct {
    const char* what;
    std::string path;
    std::string why;
  } cases[] = {
      {"no such file", dir.file("absent.elf"), "cannot read " + dir.file("absent.elf") + ": "},
      {"a directory", dir.path().string(), dir.path().string() + " is a directory, not an image"},
      {"text", dir.write("notes.txt", "not an image\n"), "not an ELF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Searches for a part of the message, since the text after "cannot read ...: " is not pinned.
    EXPECT_NE(whyNot(c.path).find(c.why), std::string::npos) << whyNot(c.path);
  }
}

TEST(ImageFile, EverySegmentMustLoadIntoFlashOrSram) {
  const struct {
    const char* what;
    std::uint32_t paddr;
    std::size_t bytes;
    bool fits;
  } cases[] = {
      {"all of flash", chip::kFlashBase, chip::kFlashSize, true},
      {"the end of SRAM", chip::kSramBase + chip::kSramSize - 4, 4, true},
      {"past the end of flash", chip::kFlashBase + chip::kFlashSize - 4, 8, false},
      {"past the end of SRAM", chip::kSramBase + chip::kSramSize - 4, 8, false},
      {"outside both", 0x30000000U, 4, false},
  };
  // The limit is the segment's end: 4 bytes from 4 below the end of SRAM finish exactly on it and
  // fit, while 8 bytes from there run 4 past it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ElfImage image = oneSegment(c.paddr, c.bytes);
    if (c.fits) {
      EXPECT_NO_THROW(checkImageFits(image, "test.elf"));
    } else {
      EXPECT_THROW(checkImageFits(image, "test.elf"), std::runtime_error);
      // An image given in memory is checked as well.
      EXPECT_THROW(EmuCore(image, "test.elf"), std::runtime_error);
    }
  }
}

TEST(ImageFile, CoresRunTheImageAsOpenedWhateverBecomesOfTheFile) {
  ASSERT_TRUE(std::filesystem::exists(TW_IMAGE_PATH))
      << "the image " << TW_IMAGE_PATH
      << " does not exist: build the arm preset first, or point TW_IMAGE at it";
  const tw::testing::ScratchDir dir;
  // Works on a copy, because the file is overwritten below and the built image must survive.
  const std::string copy = dir.file("image.elf");
  std::filesystem::copy_file(TW_IMAGE_PATH, copy);
  const std::shared_ptr<const ImageFile> image = openImageFile(copy);
  EXPECT_EQ(image->path, copy);
  // Overwritten after the open and before the first core: a core that went back to the path would
  // find text, not an ELF file.
  dir.write("image.elf", "not an image any more\n");

  // The second run shows that the first left the shared image as it was; board and core are new
  // each time.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Board board(BoardConfig{});
    std::vector<ev::Frame> frames;
    board.events().listen([&frames](const Event& e) {
      if (const auto* f = e.as<ev::Frame>()) {
        frames.push_back(*f);
      }
    });
    EmuCore core(*image, tw::sim::tarnwickOptions());
    const RunResult res = board.run(core, ms(400));
    ASSERT_TRUE(res.halts.empty()) << res.halts.front().what;
    // The image's start-up: its first configuration writes.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().reg, 0x59);
  }
}

}  // namespace
}  // namespace emu_test
