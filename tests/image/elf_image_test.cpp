// The ELF reader on small hand-made files: what it extracts, and how it
// refuses files it cannot use.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "scratch_dir.h"
#include "tw/board/elf_image.h"

namespace {

using tw::board::ElfImage;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

template <typename T>
void put(Bytes& out, std::size_t offset, const T& value) {
  // Grows the buffer when needed and never shrinks it, so pieces can be written in any order or
  // over one another; gaps are filled with zeros. The value goes in as the host stores it, which
  // makes little-endian fields on a little-endian host.
  if (out.size() < offset + sizeof(T)) {
    out.resize(offset + sizeof(T));
  }
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

// A header acceptable in its identity fields, with zero offsets and counts, so it claims no
// tables. Tests add tables to it or spoil a single field.
Elf32_Ehdr armHeader() {
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_shentsize = sizeof(Elf32_Shdr);
  return eh;
}

// A small executable: one segment that runs in SRAM at 0x1FFF8000 and is
// stored at 0x100 (8 file bytes, 16 in memory), a .data section over it,
// and a symbol table.
Bytes sampleElf() {
  // The pieces lie back to back: the header takes 52 bytes, the program header 32, so the data
  // starts at 84 and the section names at 92. With 33 bytes of names and 12 of symbol names, the
  // symbol table is rounded up from 137 to 140 and the section headers start at 220.
  constexpr std::uint32_t kPhOff = sizeof(Elf32_Ehdr);
  constexpr std::uint32_t kDataOff = kPhOff + sizeof(Elf32_Phdr);
  // The s suffix keeps the embedded nulls; built from a plain pointer the string would end at the
  // first one. Names are referred to by offset, here .data at 1, .shstrtab at 7, .strtab at 17 and
  // .symtab at 25, so an edit moves the numbers used below.
  const std::string shstr = "\0.data\0.shstrtab\0.strtab\0.symtab\0"s;
  const std::string str = "\0fn\0dup\0obj\0"s;
  const std::uint32_t shstrOff = kDataOff + 8U;
  const auto strOff = static_cast<std::uint32_t>(shstrOff + shstr.size());
  // Rounds up to a multiple of four, the alignment of the 32-bit fields in a symbol.
  const auto symOff = static_cast<std::uint32_t>((strOff + str.size() + 3U) & ~3U);
  constexpr std::uint32_t kSymCount = 5;
  const std::uint32_t shOff = symOff + kSymCount * sizeof(Elf32_Sym);

  Bytes out;
  Elf32_Ehdr eh = armHeader();
  eh.e_entry = 0x101;
  eh.e_phoff = kPhOff;
  eh.e_phnum = 1;
  eh.e_shoff = shOff;
  eh.e_shnum = 5;
  // Index of .shstrtab in the section table written below; the order there must match.
  eh.e_shstrndx = 2;
  put(out, 0, eh);

  Elf32_Phdr ph{};
  ph.p_type = PT_LOAD;
  ph.p_offset = kDataOff;
  // Run and load address differ on purpose, so that mixing them up fails a test. The 8 bytes of
  // memory beyond the file size are occupied but have nothing stored.
  ph.p_vaddr = 0x1FFF8000;
  ph.p_paddr = 0x100;
  ph.p_filesz = 8;
  ph.p_memsz = 16;
  ph.p_flags = PF_R | PF_W;
  put(out, kPhOff, ph);
  for (std::uint8_t i = 0; i < 8; ++i) {
    // Gives 0x11, 0x22 up to 0x88: no byte repeats, so a wrong offset or byte order shows in the
    // value.
    put(out, kDataOff + i, static_cast<std::uint8_t>(0x11U * (i + 1U)));
  }
  for (std::size_t i = 0; i < shstr.size(); ++i) {
    put(out, shstrOff + i, shstr[i]);
  }
  for (std::size_t i = 0; i < str.size(); ++i) {
    put(out, strOff + i, str[i]);
  }

  // Names are offsets into str: 1 is fn, 4 is dup, 8 is obj. Section index 1 places each symbol in
  // .data.
  const auto sym = [](std::uint32_t name, std::uint32_t value, std::uint32_t size, int bind, int type) {
    Elf32_Sym s{};
    s.st_name = name;
    s.st_value = value;
    s.st_size = size;
    s.st_info = static_cast<unsigned char>(ELF32_ST_INFO(bind, type));
    s.st_shndx = 1;
    return s;
  };
  // ELF reserves entry 0 of a symbol table as a null symbol, so the real ones start at 1.
  put(out, symOff, Elf32_Sym{});
  // The local dup stands ahead of the global one, so a lookup that took the first match by name
  // would return the wrong symbol.
  put(out, symOff + 1U * sizeof(Elf32_Sym), sym(4, 0x1FFF8000, 4, STB_LOCAL, STT_OBJECT));   // dup, local
  put(out, symOff + 2U * sizeof(Elf32_Sym), sym(1, 0x1FFF8005, 4, STB_GLOBAL, STT_FUNC));    // fn, Thumb
  put(out, symOff + 3U * sizeof(Elf32_Sym), sym(4, 0x1FFF800C, 4, STB_GLOBAL, STT_OBJECT));  // dup, global
  // Shares its address with the local dup but has no size, so an address lookup there has two
  // candidates and must choose the one that covers the bytes.
  put(out, symOff + 4U * sizeof(Elf32_Sym), sym(8, 0x1FFF8000, 0, STB_GLOBAL, STT_NOTYPE));  // obj, no size

  const auto section = [](std::uint32_t name, std::uint32_t type, std::uint32_t addr, std::uint32_t off,
                          std::uint32_t size) {
    Elf32_Shdr sh{};
    sh.sh_name = name;
    sh.sh_type = type;
    sh.sh_addr = addr;
    sh.sh_offset = off;
    sh.sh_size = size;
    return sh;
  };
  // Section 0 is reserved as well; the indexes 1 to 4 used in the header, the symbols and sh_link
  // count from here.
  put(out, shOff, Elf32_Shdr{});
  Elf32_Shdr data = section(1, SHT_PROGBITS, 0x1FFF8000, kDataOff, 8);
  data.sh_flags = SHF_ALLOC | SHF_WRITE;
  put(out, shOff + 1U * sizeof(Elf32_Shdr), data);
  put(out, shOff + 2U * sizeof(Elf32_Shdr),
      section(7, SHT_STRTAB, 0, shstrOff, static_cast<std::uint32_t>(shstr.size())));
  put(out, shOff + 3U * sizeof(Elf32_Shdr),
      section(17, SHT_STRTAB, 0, strOff, static_cast<std::uint32_t>(str.size())));
  Elf32_Shdr symtab = section(25, SHT_SYMTAB, 0, symOff, kSymCount * sizeof(Elf32_Sym));
  // Ties the symbols to section 3, .strtab, where their name offsets are looked up.
  symtab.sh_link = 3;
  symtab.sh_entsize = sizeof(Elf32_Sym);
  put(out, shOff + 4U * sizeof(Elf32_Shdr), symtab);
  return out;
}

// A file in a scratch directory of its own, removed again afterwards.
class TempFile {
 public:
  TempFile(const std::string& name, const Bytes& bytes) : path_(dir_.file(name)) {
    // The stream is local, so it is flushed and closed when the constructor ends and a load right
    // afterwards finds the whole file.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string& path() const { return path_; }

 private:
  // Must stay ahead of path_, whose initialiser calls dir_.file(); members are initialised in
  // declaration order.
  tw::testing::ScratchDir dir_;
  std::string path_;
};

TEST(ElfImage, ReadsSegmentsSectionsAndSymbols) {
  const TempFile file("sample", sampleElf());
  const ElfImage img = ElfImage::load(file.path());
  EXPECT_EQ(img.entry, 0x101U);
  ASSERT_EQ(img.segments.size(), 1U);
  const auto& seg = img.segments[0];
  EXPECT_EQ(seg.vaddr, 0x1FFF8000U);
  EXPECT_EQ(seg.paddr, 0x100U);
  EXPECT_EQ(seg.memsz, 16U);
  EXPECT_EQ(seg.flags, static_cast<std::uint32_t>(PF_R | PF_W));
  // Eight bytes although memsz is 16: the data holds what the file stores, without zeros added for
  // the rest.
  EXPECT_EQ(seg.data, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

  const auto* data = img.section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->addr, 0x1FFF8000U);
  EXPECT_EQ(data->size, 8U);
  EXPECT_EQ(data->type, static_cast<std::uint32_t>(SHT_PROGBITS));
  EXPECT_NE(img.section(".symtab"), nullptr);
  EXPECT_EQ(img.section(".text"), nullptr);

  const auto* fn = img.symbol("fn");
  ASSERT_NE(fn, nullptr);
  // The value keeps its Thumb bit; only symbolAt() looks past it.
  EXPECT_EQ(fn->value, 0x1FFF8005U);
  EXPECT_EQ(fn->size, 4U);
  EXPECT_EQ(fn->type, STT_FUNC);
  EXPECT_EQ(fn->bind, STB_GLOBAL);
  EXPECT_EQ(fn->shndx, 1U);
  EXPECT_EQ(img.symbol("nothing"), nullptr);
  const auto* dup = img.symbol("dup");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->bind, STB_GLOBAL) << "a global definition wins over a local one";
}

TEST(ElfImage, FindsTheSymbolAroundAnAddressIgnoringTheThumbBit) {
  const TempFile file("symbolat", sampleElf());
  const ElfImage img = ElfImage::load(file.path());
  struct Case {
    std::uint32_t addr;
    const char* name;  // nullptr: no symbol
  };
  // The local dup covers 0x1FFF8000 to 8003. fn has the value 8005, so with bit 0 cleared it
  // covers 8004 to 8007. 8008 to 800B is a gap, the global dup covers 800C to 800F, and 8010 is
  // one past the end.
  for (const Case& c :
       {Case{0x1FFF8004, "fn"}, Case{0x1FFF8005, "fn"}, Case{0x1FFF8007, "fn"}, Case{0x1FFF8008, nullptr},
        Case{0x1FFF8003, "dup"}, Case{0x1FFF800F, "dup"}, Case{0x1FFF8010, nullptr}}) {
    const auto* s = img.symbolAt(c.addr);
    if (c.name == nullptr) {
      // The message reads s->name, but gtest evaluates it only when the check fails, and then s is
      // not null.
      EXPECT_EQ(s, nullptr) << std::hex << c.addr << " gave " << s->name;
    } else {
      ASSERT_NE(s, nullptr) << std::hex << c.addr;
      EXPECT_EQ(s->name, c.name) << std::hex << c.addr;
    }
  }
}

TEST(ElfImage, MapsRunAddressesToLoadAddressesAndReadsStoredWords) {
  const TempFile file("addresses", sampleElf());
  const ElfImage img = ElfImage::load(file.path());
  EXPECT_EQ(img.loadAddressOf(0x1FFF8000), std::optional<std::uint32_t>(0x100U));
  // 0x1FFF800F is 15 bytes into the segment, so it maps to 0x100 + 15 = 0x10F. That is past the 8
  // stored bytes: the mapping follows the size in memory, while wordAt() needs all four bytes to
  // be stored.
  EXPECT_EQ(img.loadAddressOf(0x1FFF800F), std::optional<std::uint32_t>(0x10FU));
  EXPECT_EQ(img.loadAddressOf(0x1FFF8010), std::nullopt);
  EXPECT_EQ(img.loadAddressOf(0x1FFF7FFF), std::nullopt);
  EXPECT_EQ(img.wordAt(0x100), std::optional<std::uint32_t>(0x44332211U));
  EXPECT_EQ(img.wordAt(0x104), std::optional<std::uint32_t>(0x88776655U));
  EXPECT_EQ(img.wordAt(0x105), std::nullopt) << "only 8 bytes are stored";
  EXPECT_EQ(img.wordAt(0xFF), std::nullopt);
}

struct BadFile {
  const char* name;
  Bytes bytes;
  const char* expected;  // part of the message
};

// Takes a plain function pointer, which a lambda without captures converts to. The result is a
// bare 52-byte header.
Bytes withHeader(void (*change)(Elf32_Ehdr&)) {
  Elf32_Ehdr eh = armHeader();
  change(eh);
  Bytes out;
  put(out, 0, eh);
  return out;
}

// Overwrites four bytes of the valid sample, so it suits 32-bit fields only; on a 16-bit field it
// would spoil the neighbour too.
Bytes sampleWith(std::size_t offset, std::uint32_t value) {
  Bytes b = sampleElf();
  put(b, offset, value);
  return b;
}

TEST(ElfImage, RefusesFilesItCannotUseNamingTheFile) {
  const std::string text = "just some text, long enough to fill an ELF header, but not one at all\n";
  // Each file is wrong in the one respect its message names. The offset 0x10000 is far past the
  // 420 bytes of the sample. The 32 file bytes would still end inside it, at 84 + 32 = 116, but
  // exceed the 16 bytes of memory, so that case reaches the size comparison and not the bounds
  // check.
  const std::vector<BadFile> cases = {
      {"text", Bytes(text.begin(), text.end()), "not an ELF file"},
      {"empty", Bytes{}, "not an ELF file"},
      {"truncated", Bytes{0x7F, 'E', 'L', 'F', ELFCLASS32, ELFDATA2LSB}, "truncated ELF header"},
      {"elf64", withHeader([](Elf32_Ehdr& eh) { eh.e_ident[EI_CLASS] = ELFCLASS64; }), "not a 32-bit ELF"},
      {"bigendian", withHeader([](Elf32_Ehdr& eh) { eh.e_ident[EI_DATA] = ELFDATA2MSB; }),
       "not a little-endian"},
      {"x86", withHeader([](Elf32_Ehdr& eh) { eh.e_machine = EM_386; }), "not an ARM ELF file (machine 3)"},
      {"object", withHeader([](Elf32_Ehdr& eh) { eh.e_type = ET_REL; }), "not an executable"},
      {"phdrs", sampleWith(offsetof(Elf32_Ehdr, e_phoff), 0x10000U), "program header table lies outside"},
      {"shdrs", sampleWith(offsetof(Elf32_Ehdr, e_shoff), 0x10000U), "section header table lies outside"},
      {"segment", sampleWith(sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_offset), 0x10000U),
       "segment 0 lies outside"},
      {"filesz", sampleWith(sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz), 32U), "more file bytes"},
  };
  for (const BadFile& c : cases) {
    const TempFile file(c.name, c.bytes);
    const std::string& path = file.path();
    try {
      (void)ElfImage::load(path);
      // Records a failure without leaving the loop, so the remaining cases still run. An exception
      // of a type not derived from std::runtime_error is not caught here and fails the test.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path), std::string::npos) << c.name << ": " << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << c.name << ": " << what;
    }
  }
}

// Files that cannot be read, or are larger than any image, are refused
// before they are read whole.
TEST(ElfImage, UnreadableAndOversizedFilesAreClearErrors) {
  const tw::testing::ScratchDir dir;
  // Sparse: one byte past the limit costs no disk space.
  const std::string huge = dir.file("huge.elf");
  // resize_file() needs an existing file, hence the empty write first. The size follows the
  // loader's own constant, but the messages below spell out 64 MiB and must change with it.
  std::filesystem::resize_file(dir.write("huge.elf", ""), tw::board::kMaxImageFileBytes + 1);
  const struct {
    const char* what;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir.file("does_not_exist.elf"), "cannot be read: No such file or directory"},
      {"directory", dir.path().string(), "cannot be read: it is a directory"},
      {"larger than any image", huge,
       "cannot be read: it is larger than 64 MiB, more than any image for the chip with its debug "
       "information"},
      {"endless", "/dev/zero", "cannot be read: it is larger than 64 MiB"},
  };
  // /dev/zero never reaches an end and has no file size to look at beforehand, so the limit has to
  // hold for the bytes read too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)ElfImage::load(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // rfind() with position 0 tries a match at the start only, so this tests for a prefix and
      // lets the message go on after it.
      EXPECT_EQ(std::string(e.what()).rfind("ELF file '" + c.path + "': " + c.message, 0), 0U) << e.what();
    }
  }
}

}  // namespace
