// A 32-bit little-endian ARM ELF file: what the image tests and the emulated
// CPU need of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::board {

struct ElfSegment {
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;  // load address: where the bytes live in flash
  std::uint32_t memsz = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> data;  // filesz bytes
};

struct ElfSection {
  std::string name;
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  std::uint8_t type = 0;  // STT_*
  std::uint8_t bind = 0;  // STB_*
  std::uint16_t shndx = 0;
};

// The largest ELF file read. The chip holds 256 KB of flash, but the file
// also carries the debug information (DWARF), symbols and sections, several
// times the code (the image's own ELF is some 140 KB for 2 KB of flash);
// 64 MiB leaves room for any debug build of an image that fits.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{64} << 20;

class ElfImage {
 public:
  // Reads at most kMaxImageFileBytes. Throws std::runtime_error with the
  // file name and what is wrong.
  static ElfImage load(const std::string& path);
  // The same for the bytes of a file; `name` stands for it in messages.
  static ElfImage parse(std::vector<std::uint8_t> bytes, const std::string& name);

  std::uint32_t entry = 0;
  std::vector<ElfSegment> segments;  // PT_LOAD only
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;

  const ElfSymbol* symbol(std::string_view name) const;
  const ElfSection* section(std::string_view name) const;
  // The symbol whose [value, value + size) holds `addr` (Thumb bit ignored).
  const ElfSymbol* symbolAt(std::uint32_t addr) const;

  // Where the byte that runs at `vaddr` is stored in the image (its load
  // address), if a segment holds it.
  std::optional<std::uint32_t> loadAddressOf(std::uint32_t vaddr) const;
  // The little-endian word stored at load address `paddr`, if the segments'
  // file bytes cover all four bytes.
  std::optional<std::uint32_t> wordAt(std::uint32_t paddr) const;
};

}  // namespace tw::board
