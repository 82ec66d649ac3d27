// The ELF reader behind --image on any bytes: an image whose parts all lie
// inside the file, or an error naming the file; never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tw/board/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tw::board::ElfImage;
  if (size > tw::board::kMaxImageFileBytes) {
    return -1;  // refused before it is read
  }
  try {
    const ElfImage image = ElfImage::parse(std::vector<std::uint8_t>(data, data + size), "fuzz.elf");
    for (const auto& seg : image.segments) {
      if (seg.data.size() > seg.memsz) {
        tw::fuzz::broken("no segment holds more file bytes than memory bytes",
                         std::to_string(seg.paddr).c_str());
      }
    }
    // What the emulated CPU and the reports ask of an image.
    (void)image.symbolAt(image.entry);
    (void)image.loadAddressOf(image.entry);
    (void)image.wordAt(image.entry);
    (void)image.wordAt(0);
    (void)image.symbol("CyStartupErrorCode");
    (void)image.section(".text");
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("ELF file 'fuzz.elf': ", 0) != 0) {
      tw::fuzz::broken("an error naming the file", e.what());
    }
  }
  return 0;
}
