/*
 * Turns the bytes of a 32-bit little-endian ARM executable into an ElfImage of loadable segments,
 * named sections and symbols, and answers lookups on the result. load reads the file and hands it
 * to parse, which checks the header before it copies anything out through a Reader that owns the
 * bytes. A malformed structure throws std::runtime_error naming the file, so a caller gets a
 * finished image or none. The lookups are linear scans; those that return pointers point into the
 * image's own vectors, so the image must outlive them and the vectors must stay unchanged.
 */
#include "tw/board/elf_image.h"

#include <elf.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tw/board/read_file.h"

namespace tw::board {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the reader maps little-endian ELF structs directly");

class Reader {
 public:
  Reader(std::string path, std::vector<std::uint8_t> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("ELF file '" + path_ + "': " + what);
  }

  // Checks that [offset, offset + count * size) lies inside the file.
  void require(std::uint64_t offset, std::uint64_t count, std::uint64_t size, const char* what) const {
    // Callers pass fields at most 32 bits wide, so this 64-bit sum cannot wrap: offset 0xFFFFFFF0
    // with 0x20 bytes ends at 0x100000010, not at 0x10. An empty range at the very end of the file
    // passes.
    const std::uint64_t end = offset + count * size;
    if (offset > bytes_.size() || end > bytes_.size()) {
      fail(std::string(what) + " lies outside the file (offset " + std::to_string(offset) + ", " +
           std::to_string(count * size) + " bytes, file " + std::to_string(bytes_.size()) + " bytes)");
    }
  }

  template <typename T>
  T at(std::uint64_t offset, const char* what) const {
    require(offset, 1, sizeof(T), what);
    T value;
    // File offsets need not be aligned for T, so the value is copied out instead of read through a
    // cast pointer.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  // A NUL-terminated string at `index` inside the string table `table`.
  std::string string(const Elf32_Shdr& table, std::uint32_t index, const char* what) const {
    // Only the index is checked here. The table's own extent must already have been checked
    // against the file, which readSectionHeaders does for string tables.
    if (index >= table.sh_size) {
      fail(std::string(what) + " name offset " + std::to_string(index) + " lies outside its string table");
    }
    const auto* first = bytes_.data() + table.sh_offset + index;
    const auto* last = bytes_.data() + table.sh_offset + table.sh_size;
    // The search stops at the table's end, so an unterminated last name is reported instead of
    // running on into the bytes that follow.
    const auto* nul =
        static_cast<const std::uint8_t*>(std::memchr(first, 0, static_cast<std::size_t>(last - first)));
    if (nul == nullptr) {
      fail(std::string(what) + " name at offset " + std::to_string(index) + " is not terminated");
    }
    return {reinterpret_cast<const char*>(first), reinterpret_cast<const char*>(nul)};
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> readImageFile(const std::string& path) {
  try {
    return readFile(path, kMaxImageFileBytes);
  } catch (const FileError& e) {
    // Rethrown so that a read failure carries the same "ELF file" prefix as the parse errors.
    throw std::runtime_error(
        "ELF file '" + path + "': cannot be read: " + e.what() +
        (e.tooLarge() ? ", more than any image for the chip with its debug information" : ""));
  }
}

void checkHeader(const Reader& r, const Elf32_Ehdr& eh) {
  // The identification bytes come first because the width and byte order they give decide whether
  // the later header fields can be read as Elf32_Ehdr at all.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    r.fail("not an ELF file (bad magic)");
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS32) {
    r.fail("not a 32-bit ELF file (class " + std::to_string(eh.e_ident[EI_CLASS]) + ")");
  }
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    r.fail("not a little-endian ELF file");
  }
  if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT) {
    r.fail("unknown ELF version");
  }
  if (eh.e_machine != EM_ARM) {
    r.fail("not an ARM ELF file (machine " + std::to_string(eh.e_machine) + ")");
  }
  if (eh.e_type != ET_EXEC) {
    r.fail("not an executable (type " + std::to_string(eh.e_type) + ")");
  }
}

void readSegments(const Reader& r, const Elf32_Ehdr& eh, ElfImage& image) {
  if (eh.e_phnum == 0) {
    return;
  }
  // The loop below steps by sizeof(Elf32_Phdr), so any other entry size would misplace every entry
  // after the first.
  if (eh.e_phentsize != sizeof(Elf32_Phdr)) {
    r.fail("unexpected program header size " + std::to_string(eh.e_phentsize));
  }
  r.require(eh.e_phoff, eh.e_phnum, sizeof(Elf32_Phdr), "program header table");
  for (std::uint32_t i = 0; i < eh.e_phnum; ++i) {
    const auto ph = r.at<Elf32_Phdr>(eh.e_phoff + std::uint64_t{i} * sizeof(Elf32_Phdr), "program header");
    if (ph.p_type != PT_LOAD) {
      continue;
    }
    const std::string which = "segment " + std::to_string(i);
    if (ph.p_filesz > ph.p_memsz) {
      r.fail(which + " has more file bytes than memory bytes");
    }
    // The sums are 64-bit so that they cannot wrap. A segment may end exactly at the top: vaddr
    // 0xFFFFFF00 with memsz 0x100 passes, 0x101 fails.
    if (std::uint64_t{ph.p_vaddr} + ph.p_memsz > 0x1'0000'0000ULL ||
        std::uint64_t{ph.p_paddr} + ph.p_filesz > 0x1'0000'0000ULL) {
      r.fail(which + " runs past the end of the address space");
    }
    // Must precede the copy below, whose iterators are not checked against the end of the file.
    r.require(ph.p_offset, 1, ph.p_filesz, which.c_str());
    ElfSegment seg;
    seg.vaddr = ph.p_vaddr;
    seg.paddr = ph.p_paddr;
    seg.memsz = ph.p_memsz;
    seg.flags = ph.p_flags;
    const auto first = r.bytes().begin() + static_cast<std::ptrdiff_t>(ph.p_offset);
    // Holds just the p_filesz bytes. Where memsz is larger, as with .bss, the tail has no bytes
    // here, so data.size() can be less than memsz.
    seg.data.assign(first, first + static_cast<std::ptrdiff_t>(ph.p_filesz));
    image.segments.push_back(std::move(seg));
  }
}

std::vector<Elf32_Shdr> readSectionHeaders(const Reader& r, const Elf32_Ehdr& eh) {
  std::vector<Elf32_Shdr> headers;
  if (eh.e_shnum == 0) {
    return headers;
  }
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) {
    r.fail("unexpected section header size " + std::to_string(eh.e_shentsize));
  }
  r.require(eh.e_shoff, eh.e_shnum, sizeof(Elf32_Shdr), "section header table");
  for (std::uint32_t i = 0; i < eh.e_shnum; ++i) {
    const auto sh = r.at<Elf32_Shdr>(eh.e_shoff + std::uint64_t{i} * sizeof(Elf32_Shdr), "section header");
    // A NOBITS section takes no room in the file, so its size may exceed the file's and a check
    // would reject valid images.
    if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL) {
      r.require(sh.sh_offset, 1, sh.sh_size, ("section " + std::to_string(i)).c_str());
    }
    // The null entry is kept too, so positions here equal ELF section numbers, which sh_link and
    // e_shstrndx refer to.
    headers.push_back(sh);
  }
  // parse indexes the headers with this value without a further check.
  if (eh.e_shstrndx >= headers.size()) {
    r.fail("section name table index " + std::to_string(eh.e_shstrndx) + " out of range");
  }
  return headers;
}

void readSymbols(const Reader& r, const std::vector<Elf32_Shdr>& headers, ElfImage& image) {
  for (const auto& sh : headers) {
    if (sh.sh_type != SHT_SYMTAB) {
      continue;
    }
    if (sh.sh_entsize != sizeof(Elf32_Sym)) {
      r.fail("unexpected symbol entry size " + std::to_string(sh.sh_entsize));
    }
    if (sh.sh_link >= headers.size() || headers[sh.sh_link].sh_type != SHT_STRTAB) {
      r.fail("symbol table has no string table");
    }
    const auto& names = headers[sh.sh_link];
    // Rounds down, so a partial entry at the end is ignored: 40 bytes at 16 per entry give 2.
    const std::uint32_t count = sh.sh_size / sizeof(Elf32_Sym);
    for (std::uint32_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
      const auto sym = r.at<Elf32_Sym>(sh.sh_offset + std::uint64_t{i} * sizeof(Elf32_Sym), "symbol");
      std::string name = r.string(names, sym.st_name, "symbol");
      // Unnamed symbols are dropped, so positions in image.symbols do not match the file's symbol
      // indices.
      if (name.empty()) {
        continue;
      }
      ElfSymbol s;
      s.name = std::move(name);
      s.value = sym.st_value;
      s.size = sym.st_size;
      // st_info packs the binding into the high four bits and the type into the low four: 0x12 is
      // binding 1, type 2.
      s.type = static_cast<std::uint8_t>(ELF32_ST_TYPE(sym.st_info));
      s.bind = static_cast<std::uint8_t>(ELF32_ST_BIND(sym.st_info));
      s.shndx = sym.st_shndx;
      image.symbols.push_back(std::move(s));
    }
  }
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) { return parse(readImageFile(path), path); }

// The name serves error messages alone. The image copies what it needs, so nothing in it refers to
// the Reader's bytes after return.
ElfImage ElfImage::parse(std::vector<std::uint8_t> bytes, const std::string& name) {
  const Reader r(name, std::move(bytes));
  // Checked ahead of the header read so that a short file which does start with the ELF magic is
  // reported as truncated, and other short input as not ELF.
  if (r.bytes().size() < sizeof(Elf32_Ehdr)) {
    if (r.bytes().size() >= SELFMAG && std::memcmp(r.bytes().data(), ELFMAG, SELFMAG) == 0) {
      r.fail("truncated ELF header");
    }
    r.fail("not an ELF file (" + std::to_string(r.bytes().size()) + " bytes)");
  }
  const auto eh = r.at<Elf32_Ehdr>(0, "ELF header");
  checkHeader(r, eh);

  ElfImage image;
  image.entry = eh.e_entry;
  readSegments(r, eh, image);

  const auto headers = readSectionHeaders(r, eh);
  if (!headers.empty()) {
    const auto& names = headers[eh.e_shstrndx];
    if (names.sh_type != SHT_STRTAB) {
      r.fail("section name table is not a string table");
    }
    // Skips the null section, so image.sections[0] is the file's section 1.
    for (std::size_t i = 1; i < headers.size(); ++i) {
      const auto& sh = headers[i];
      ElfSection sec;
      sec.name = r.string(names, sh.sh_name, "section");
      sec.addr = sh.sh_addr;
      sec.size = sh.sh_size;
      sec.type = sh.sh_type;
      sec.flags = sh.sh_flags;
      image.sections.push_back(std::move(sec));
    }
    readSymbols(r, headers, image);
  }
  return image;
}

const ElfSymbol* ElfImage::symbol(std::string_view name) const {
  // A global definition wins over a local one of the same name.
  const ElfSymbol* local = nullptr;
  for (const auto& s : symbols) {
    if (s.name != name) {
      continue;
    }
    // Weak symbols count as non-local here too, and the first non-local match in table order ends
    // the search.
    if (s.bind != STB_LOCAL) {
      return &s;
    }
    if (local == nullptr) {
      local = &s;
    }
  }
  return local;
}

const ElfSection* ElfImage::section(std::string_view name) const {
  for (const auto& s : sections) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

const ElfSymbol* ElfImage::symbolAt(std::uint32_t addr) const {
  // Thumb function symbols carry bit 0 set, so it is cleared on both sides: address 0x101 finds a
  // function whose value is 0x101 and whose code starts at 0x100. The 64-bit type keeps first +
  // s.size from wrapping.
  const std::uint64_t a = addr & ~1U;
  for (const auto& s : symbols) {
    // Entries without an extent or a place in a section cannot hold an address. If the remaining
    // symbols overlap, the first in table order wins.
    if (s.size == 0 || s.shndx == SHN_UNDEF || s.shndx == SHN_ABS || s.type == STT_SECTION ||
        s.type == STT_FILE) {
      continue;
    }
    const std::uint64_t first = s.value & ~1U;
    if (a >= first && a < first + s.size) {
      return &s;
    }
  }
  return nullptr;
}

std::optional<std::uint32_t> ElfImage::loadAddressOf(std::uint32_t vaddr) const {
  for (const auto& seg : segments) {
    // Compares with memsz, not the file bytes, so addresses in a zero-filled tail are mapped as
    // well. With vaddr 0x20000000 and paddr 0x08004000, 0x20000010 gives 0x08004010.
    if (vaddr >= seg.vaddr && std::uint64_t{vaddr} < std::uint64_t{seg.vaddr} + seg.memsz) {
      return seg.paddr + (vaddr - seg.vaddr);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ElfImage::wordAt(std::uint32_t paddr) const {
  for (const auto& seg : segments) {
    // All four bytes must lie in one segment's stored data; a word that straddles its end yields
    // nullopt. Alignment is not required.
    if (paddr >= seg.paddr && std::uint64_t{paddr} + 4 <= std::uint64_t{seg.paddr} + seg.data.size()) {
      const auto* p = seg.data.data() + (paddr - seg.paddr);
      return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
             (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
    }
  }
  return std::nullopt;
}

}  // namespace tw::board
