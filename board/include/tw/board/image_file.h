// An image file read and checked once, before anything runs, for any number
// of cores to run: a 32-bit ARM ELF executable whose every segment loads into
// the chip's flash or SRAM.
#pragma once

#include <memory>
#include <string>

#include "tw/board/elf_image.h"

namespace tw::board {

struct ImageFile {
  std::string path;  // as given; the debug information is read from it when a halt is told by source line
  ElfImage elf;
};

// Reads and checks the image at `path`. Throws std::runtime_error saying what
// is wrong: a path that leads to no file or to a directory, a file that is no
// ELF image for the chip, or a segment that loads outside its memory.
std::shared_ptr<const ImageFile> openImageFile(const std::string& path);

// Throws std::runtime_error unless every segment of `image` with bytes in the
// file loads into flash or SRAM; `name` stands for the image in the message.
void checkImageFits(const ElfImage& image, const std::string& name);

}  // namespace tw::board
