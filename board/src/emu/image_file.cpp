// An image file read and checked once for the emulated CPU, and the check that it fits the chip.
#include "tw/board/image_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "impl.h"

namespace tw::board {

std::shared_ptr<const ImageFile> openImageFile(const std::string& path) {
  // A path that leads to no file, or to a directory, is said so plainly; the
  // ELF reader's words are for a file that is there.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    throw std::runtime_error("cannot read " + path + ": " +
                             (ec ? ec.message() : std::string("no such file")));
  }
  if (std::filesystem::is_directory(status)) {
    throw std::runtime_error(path + " is a directory, not an image");
  }
  ElfImage elf = ElfImage::load(path);
  checkImageFits(elf, path);
  return std::make_shared<const ImageFile>(ImageFile{path, std::move(elf)});
}

void checkImageFits(const ElfImage& image, const std::string& name) {
  for (const auto& seg : image.segments) {
    if (seg.data.empty()) {
      continue;
    }
    if (!emu::inRange(seg.paddr, seg.data.size(), chip::kFlashBase, chip::kFlashSize) &&
        !emu::inRange(seg.paddr, seg.data.size(), chip::kSramBase, chip::kSramSize)) {
      throw std::runtime_error("image " + name + ": a segment loads at " + hex(seg.paddr) +
                               ", outside flash and SRAM");
    }
  }
}

}  // namespace tw::board
