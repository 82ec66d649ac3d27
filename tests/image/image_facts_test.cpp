// Facts of the built Tarnwick image, read from its ELF file: where the
// vectors, code and data sit, what the linker kept and what it dropped.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "regmap.h"
#include "tw/board/chip.h"
#include "tw/board/elf_image.h"

namespace {

using tw::board::ElfImage;
using tw::board::ElfSection;
using tw::board::ElfSymbol;

// The ends are 64-bit so that base plus size cannot wrap, even for a region that reaches the top
// of the 32-bit address space.
constexpr std::uint64_t kFlashEnd = std::uint64_t{CYDEV_FLASH_BASE} + CYDEV_FLASH_SIZE;
constexpr std::uint64_t kSramEnd = std::uint64_t{CYDEV_SRAM_BASE} + CYDEV_SRAM_SIZE;
constexpr std::uint32_t kStackTop = CYDEV_SRAM_BASE + CYDEV_SRAM_SIZE;

bool inFlash(std::uint64_t addr, std::uint64_t size) {
  // Both range checks are half-open: a block may end exactly at the end of the region, and an
  // empty block at that end still passes.
  return addr >= CYDEV_FLASH_BASE && addr + size <= kFlashEnd;
}
bool inSram(std::uint64_t addr, std::uint64_t size) {
  return addr >= CYDEV_SRAM_BASE && addr + size <= kSramEnd;
}

// The image is loaded once for the whole suite, and its tests only read it. A failed load is kept
// as text, and SetUp() then fails each test with that reason.
class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = TW_IMAGE_PATH;
    if (!std::filesystem::exists(path)) {
      loadError_ = "the image " + path +
                   " does not exist: build it first (cmake --preset arm && cmake --build --preset arm), "
                   "or point TW_IMAGE at it";
      return;
    }
    try {
      image_ = std::make_unique<ElfImage>(ElfImage::load(path));
    } catch (const std::runtime_error& e) {
      loadError_ = e.what();
    }
  }
  static void TearDownTestSuite() { image_.reset(); }

  // A fatal failure in SetUp() keeps gtest from running the test body, so image(), sym() and
  // flashWord() can use image_ without checking it again.
  void SetUp() override { ASSERT_TRUE(image_ != nullptr) << loadError_; }

  static const ElfImage& image() { return *image_; }

  static const ElfSymbol& sym(const char* name) {
    const ElfSymbol* s = image_->symbol(name);
    if (s == nullptr) {
      // Throws because an ASSERT cannot be used in a function that returns a reference; gtest
      // reports the exception as a failure of the running test.
      throw std::runtime_error(std::string("symbol ") + name + " missing from the image");
    }
    return *s;
  }

  // Takes a load address, not a run address. The two agree for code and vectors that run from
  // flash, but not for .data.
  static std::uint32_t flashWord(std::uint32_t addr) {
    const std::optional<std::uint32_t> w = image_->wordAt(addr);
    if (!w) {
      throw std::runtime_error("no image bytes at load address " + std::to_string(addr));
    }
    return *w;
  }

 private:
  // Static because gtest creates a new fixture object for each test; an ordinary member would mean
  // loading the file every time.
  static inline std::unique_ptr<ElfImage> image_;
  static inline std::string loadError_;
};

TEST_F(ImageTest, VectorTableSitsAtAddressZeroInFlash) {
  const ElfSection* vectors = image().section(".vectors");
  ASSERT_NE(vectors, nullptr);
  EXPECT_EQ(vectors->addr, 0U);
  EXPECT_EQ(vectors->size, CY_INT_IRQ_BASE * 4U);  // the system exceptions
  EXPECT_NE(vectors->flags & SHF_ALLOC, 0U);
  EXPECT_EQ(vectors->flags & SHF_WRITE, 0U);
  const ElfSymbol& table = sym("CyFlashVectors");
  EXPECT_EQ(table.value, 0U);
  EXPECT_EQ(table.size, vectors->size);
  // The core reads it through the flash copy, so the bytes must be loaded at 0.
  EXPECT_EQ(image().loadAddressOf(0U), std::optional<std::uint32_t>(0U));
  // The last entry is checked too, since a table stored only in part would still have its first
  // word.
  EXPECT_TRUE(image().wordAt((CY_INT_IRQ_BASE - 1U) * 4U).has_value());
}

TEST_F(ImageTest, InitialStackPointerIsTheTopOfSram) {
  const std::uint32_t sp = flashWord(0U);
  EXPECT_EQ(sp, kStackTop);
  EXPECT_GT(sp, CYDEV_SRAM_BASE);
  // Equal to the end is allowed: a Cortex-M push lowers the pointer before it stores, so the first
  // word lands inside SRAM.
  EXPECT_LE(std::uint64_t{sp}, kSramEnd);
  EXPECT_EQ(sp % 8U, 0U) << "the calling convention wants an 8-byte aligned stack";
}

TEST_F(ImageTest, ResetVectorIsTheThumbAddressOfTheResetHandler) {
  const std::uint32_t reset = flashWord(4U);
  EXPECT_EQ(reset & 1U, 1U) << "a Cortex-M3 faults on a vector without the Thumb bit";
  // Bit 0 marks Thumb code and is not part of the address, so it is cleared for the range check.
  // The comparisons below leave it in, as the ELF symbol value carries it too.
  EXPECT_TRUE(inFlash(reset & ~1U, 2U));
  const ElfSymbol& handler = sym("CyResetHandler");
  EXPECT_EQ(handler.type, STT_FUNC);
  EXPECT_EQ(reset, handler.value);
  EXPECT_EQ(image().entry, handler.value);
  const ElfSymbol* at = image().symbolAt(reset);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->name, "CyResetHandler");
}

TEST_F(ImageTest, ResetHandlerMasksInterruptsWithItsFirstInstruction) {
  const std::uint32_t first = flashWord(sym("CyResetHandler").value & ~1U);
  constexpr std::uint32_t kCpsidI = 0xB672U;
  // The word is little-endian, so the 16-bit instruction at the lower address is its lower half;
  // the upper half holds whatever follows and is masked off.
  EXPECT_EQ(first & 0xFFFFU, kCpsidI);
}

TEST_F(ImageTest, EveryOtherFlashVectorIsTheDefaultHandler) {
  const ElfSymbol& fallback = sym("IntDefaultHandler");
  EXPECT_EQ(fallback.type, STT_FUNC);
  EXPECT_EQ(fallback.value & 1U, 1U);
  // Starts after the stack pointer and the reset vector, which have their own tests. Slots the
  // core reserves are included, so none may be left at zero.
  for (std::uint32_t i = CY_INT_NMI_IDX; i < CY_INT_IRQ_BASE; ++i) {
    EXPECT_EQ(flashWord(i * 4U), fallback.value) << "vector " << i;
  }
}

TEST_F(ImageTest, DataRunsInSramFromACopyInFlash) {
  const ElfSection* data = image().section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->type, SHT_PROGBITS);
  EXPECT_TRUE(inSram(data->addr, data->size)) << std::hex << data->addr;
  // Start-up copies [tw_data_start, tw_data_end) from tw_data_load.
  EXPECT_EQ(sym("tw_data_start").value, data->addr);
  EXPECT_EQ(sym("tw_data_end").value, data->addr + data->size);
  const std::uint32_t load = sym("tw_data_load").value;
  EXPECT_TRUE(inFlash(load, data->size)) << std::hex << load;
  EXPECT_EQ(load % 4U, 0U);
  // With an empty .data there is no copy to look for, and load + size - 4 would point before it.
  // Otherwise the first address must map to the copy and its last word must be stored: for 8
  // bytes, the word at load + 4.
  if (data->size > 0U) {
    EXPECT_EQ(image().loadAddressOf(data->addr), std::optional<std::uint32_t>(load));
    EXPECT_TRUE(image().wordAt(load + data->size - 4U).has_value()) << "initial data not stored in the image";
  }
}

TEST_F(ImageTest, BssIsZeroedSramBelowTheStack) {
  const ElfSection* bss = image().section(".bss");
  ASSERT_NE(bss, nullptr);
  // NOBITS means the file holds no bytes for it; the section takes up SRAM but no flash.
  EXPECT_EQ(bss->type, SHT_NOBITS);
  EXPECT_TRUE(inSram(bss->addr, bss->size)) << std::hex << bss->addr;
  EXPECT_EQ(sym("tw_bss_start").value, bss->addr);
  const std::uint32_t end = sym("tw_bss_end").value;
  EXPECT_EQ(end, bss->addr + bss->size);
  // Strictly below: ending at the stack top would leave no room for a stack.
  EXPECT_LT(end, kStackTop);
  const ElfSection* data = image().section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_GE(bss->addr, data->addr + data->size) << ".bss overlaps .data";
}

TEST_F(ImageTest, RamVectorTableIsAlignedForTheOffsetRegister) {
  // Its own section at the very start of SRAM: the alignment costs no padding.
  const ElfSymbol& table = sym("CyRamVectors");
  const ElfSection* own = image().section(".ram_vectors");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(table.size, CY_NUM_VECTORS * 4U);
  // The Cortex-M3 ignores the low bits of the vector table offset, so a misaligned table would be
  // looked up at another address.
  EXPECT_EQ(table.value % 256U, 0U);
  EXPECT_EQ(table.value, tw::board::chip::kSramBase);
  EXPECT_EQ(own->addr, table.value);
  EXPECT_EQ(own->size, table.size);
}

TEST_F(ImageTest, NoStaticNeedsDynamicInitialisation) {
  for (const char* name : {".init_array", ".fini_array", ".ctors", ".dtors", ".preinit_array"}) {
    const ElfSection* s = image().section(name);
    // A section that is missing and one that is present but empty both mean there is nothing to
    // run before main.
    EXPECT_TRUE(s == nullptr || s->size == 0U) << name << " holds " << s->size << " bytes";
  }
  EXPECT_EQ(sym("tw_init_array_start").value, sym("tw_init_array_end").value);
  EXPECT_EQ(sym("tw_fini_array_start").value, sym("tw_fini_array_end").value);
  // Compilers call the guard for function-local statics initialised at run time, and the atexit
  // family to register destructors. Either name in the image shows that such a static has come in,
  // even with the arrays above empty.
  for (const char* name : {"__cxa_guard_acquire", "__cxa_atexit", "__aeabi_atexit", "atexit"}) {
    EXPECT_EQ(image().symbol(name), nullptr) << name;
  }
}

TEST_F(ImageTest, NoHeapIsLinked) {
  // The _Z names are the mangled C++ operators: _Znwj and _Znaj are new and new[] with a 32-bit
  // size, the _Zd names are the forms of delete.
  for (const char* name : {"malloc", "free", "calloc", "realloc", "_sbrk", "sbrk", "_malloc_r", "_Znwj",
                           "_Znaj", "_ZdlPv", "_ZdaPv", "_ZdlPvj"}) {
    EXPECT_EQ(image().symbol(name), nullptr) << name;
  }
}

TEST_F(ImageTest, UncalledOperationsAreDropped) {
  // The lookup is by exact name, so a renamed function would pass unnoticed; keep the list in step
  // with the code. Calling one of these from the image makes this test fail.
  for (const char* name :
       {"testCommands", "Hostlink_PutChar", "Modlink_Sleep", "Modlink_Wakeup", "Hostlink_Sleep",
        "Hostlink_Wakeup", "CmdControl_Sleep", "CmdControl_Wakeup", "Nodlamp_Sleep", "Nodlamp_Wakeup"}) {
    EXPECT_EQ(image().symbol(name), nullptr) << name << " is in the image although nothing calls it";
  }
}

TEST_F(ImageTest, OperationsTheImageRunsArePresent) {
  const ElfSection* text = image().section(".text");
  ASSERT_NE(text, nullptr);
  for (const char* name : {"ReadComm", "WriteComm", "Modlink_RXISR", "Hostlink_TXISR", "ExInterrupt",
                           "CyResetHandler", "main"}) {
    const ElfSymbol* s = image().symbol(name);
    if (s == nullptr) {
      ADD_FAILURE() << name << " is missing";
      // Goes on to the next name, so one run reports all missing functions; s must not be used
      // past this point when it is null.
      continue;
    }
    EXPECT_EQ(s->type, STT_FUNC) << name;
    EXPECT_EQ(s->value & 1U, 1U) << name << " is not Thumb code";
    EXPECT_GT(s->size, 0U) << name;
    EXPECT_GE(s->value & ~1U, text->addr) << name;
    // Bit 0 is cleared before the size is added, or a function that ends exactly at the end of
    // .text would seem to reach one byte past it.
    EXPECT_LE((s->value & ~1U) + s->size, text->addr + text->size) << name;
  }
}

TEST_F(ImageTest, EveryReferenceIsResolved) {
  for (const ElfSymbol& s : image().symbols) {
    // Weak undefined symbols pass, since a link may leave those unresolved.
    EXPECT_FALSE(s.bind == STB_GLOBAL && s.shndx == SHN_UNDEF) << s.name << " is undefined";
  }
}

TEST_F(ImageTest, EverythingFitsFlashAndSram) {
  for (const ElfSection& s : image().sections) {
    // Sections without SHF_ALLOC, such as debug information, take no memory on the chip, and their
    // address means nothing.
    if ((s.flags & SHF_ALLOC) == 0U) {
      continue;
    }
    EXPECT_TRUE(inFlash(s.addr, s.size) || inSram(s.addr, s.size))
        << s.name << " at 0x" << std::hex << s.addr << " size 0x" << s.size;
  }
  std::uint64_t flashUsed = 0;
  std::uint64_t sramUsed = 0;
  for (const auto& seg : image().segments) {
    EXPECT_EQ((seg.flags & PF_W) != 0U && (seg.flags & PF_X) != 0U, false)
        << "segment at 0x" << std::hex << seg.vaddr << " is writable and executable";
    // A segment is judged twice: its stored bytes by load address, which must be flash, and its
    // memory by run address. Initialised data therefore counts towards both totals, once for the
    // copy in flash and once for its place in SRAM.
    if (!seg.data.empty()) {
      EXPECT_TRUE(inFlash(seg.paddr, seg.data.size()))
          << "stored bytes outside flash at 0x" << std::hex << seg.paddr;
      flashUsed += seg.data.size();
    }
    if (seg.memsz > 0U && inSram(seg.vaddr, seg.memsz)) {
      sramUsed += seg.memsz;
    } else if (seg.memsz > 0U) {
      EXPECT_TRUE(inFlash(seg.vaddr, seg.memsz)) << "segment at 0x" << std::hex << seg.vaddr;
    }
  }
  // An image without any stored bytes would pass the loop above untested, so this asks for at
  // least one.
  EXPECT_GT(flashUsed, 0U);
  EXPECT_LE(flashUsed, CYDEV_FLASH_SIZE);
  EXPECT_LE(sramUsed, CYDEV_SRAM_SIZE);
}

}  // namespace
