/*
 * Turns program addresses of an ELF file into function names and source lines, and walks the call
 * stack from a set of saved registers. Construction loads the function symbols first and then the
 * DWARF data; whatever fails to load leaves its part empty, and lookups return less instead of
 * failing. A lookup joins the symbol table's name with the line table's file and line. The stack
 * walk evaluates the frame information's rules one frame at a time, fetching saved registers
 * through the caller's readWord, and each frame's result is the input of the next.
 */
#include "tw/board/source_map.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tw/board/hex.h"

namespace tw::board {

namespace {

constexpr unsigned kLr = 14;
constexpr unsigned kSp = 13;
// Return addresses of this value and above end an exception, not a call.
constexpr std::uint32_t kExcReturnFloor = 0xFFFFFFF0U;

// A name that is not mangled, such as a plain C one, makes the demangler report an error and comes
// back unchanged. The demangler allocates its result with malloc, hence the copy and the free.
std::string demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) {
    return name;
  }
  std::string out = plain;
  std::free(plain);
  // An anonymous namespace says nothing about where the code is.
  constexpr std::string_view kAnon = "(anonymous namespace)::";
  // Only a leading prefix goes; an anonymous namespace nested deeper in the name stays.
  if (out.rfind(kAnon, 0) == 0) {
    out.erase(0, kAnon.size());
  }
  return out;
}

}  // namespace

std::string describeLocation(std::uint32_t pc, const std::optional<SourceLocation>& where) {
  if (!where || where->function.empty()) {
    return hex(pc);
  }
  if (where->file.empty()) {
    return where->function;
  }
  return where->function + " (" + where->file + ":" + std::to_string(where->line) + ")";
}

// Owns the file descriptor and the library handles built on it; all stay open as long as the map
// lives.
struct SourceMap::Impl {
  struct Function {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::string name;
  };

  int fd = -1;
  Elf* elf = nullptr;
  Dwarf* dwarf = nullptr;
  Dwarf_CFI* cfi = nullptr;
  std::vector<Function> functions;  // by start

  explicit Impl(const std::string& path) {
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An early return still completes the constructor, so the destructor runs and releases
    // whatever was opened.
    if (fd < 0) {
      return;
    }
    elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr) {
      return;
    }
    // Read before the DWARF data and independently of it, so a file without debug information
    // still gives function names.
    readSymbols();
    dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (dwarf != nullptr) {
      cfi = dwarf_getcfi(dwarf);
    }
  }

  // Released in reverse order of opening, since the DWARF handle uses the ELF handle, which uses
  // the descriptor. The frame information belongs to the DWARF handle and goes with it.
  ~Impl() {
    if (dwarf != nullptr) {
      dwarf_end(dwarf);
    }
    if (elf != nullptr) {
      elf_end(elf);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void readSymbols() {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
      GElf_Shdr shdr;
      // An entry size of zero would divide by zero in the count below.
      if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) {
        continue;
      }
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (data == nullptr) {
        continue;
      }
      const std::size_t count = shdr.sh_size / shdr.sh_entsize;
      for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr ||
            GELF_ST_TYPE(sym.st_info) != STT_FUNC) {
          continue;
        }
        const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
        if (name == nullptr || *name == '\0') {
          continue;
        }
        // Bit 0 of a Thumb function's symbol marks the instruction set, not the address:
        // 0x08000101 is stored as 0x08000100.
        functions.push_back({static_cast<std::uint32_t>(sym.st_value) & ~1U,
                             static_cast<std::uint32_t>(sym.st_size), demangle(name)});
      }
    }
    // functionAt searches by halves and needs this order.
    std::sort(functions.begin(), functions.end(),
              [](const Function& a, const Function& b) { return a.start < b.start; });
  }

  // Finds the first function starting after pc and steps back one, then checks that pc lies inside
  // it. A symbol of size 0 counts as 2 bytes, one Thumb instruction: at 0x100 it covers 0x100 and
  // 0x101.
  const Function* functionAt(std::uint32_t pc) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), pc,
                               [](std::uint32_t a, const Function& f) { return a < f.start; });
    if (it == functions.begin()) {
      return nullptr;
    }
    --it;
    return pc < it->start + std::max<std::uint32_t>(it->size, 2) ? &*it : nullptr;
  }

  std::optional<SourceLocation> locate(std::uint32_t pc) const {
    SourceLocation where;
    if (const Function* f = functionAt(pc)) {
      where.function = f->name;
    }
    if (dwarf != nullptr) {
      Dwarf_Die cu;
      if (dwarf_addrdie(dwarf, pc, &cu) != nullptr) {
        if (Dwarf_Line* line = dwarf_getsrc_die(&cu, pc)) {
          int lineNo = 0;
          dwarf_lineno(line, &lineNo);
          if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) {
            where.file = file;
            where.line = lineNo;
          }
        }
      }
    }
    // Either half is enough: a name without a line, or a line without a name, is still returned.
    if (where.function.empty() && where.file.empty()) {
      return std::nullopt;
    }
    return where;
  }

  // What a rule of the frame information gives: an address where the value
  // is saved, or the value itself (a register's, or a computed one).
  struct Rule {
    std::uint32_t value = 0;
    bool address = true;
  };

  // Follows the simple expressions a compiler writes for these rules:
  // register + offset, the CFA + offset, a value in a register, a value
  // computed on the stack.
  static std::optional<Rule> evaluate(const Dwarf_Op* ops, std::size_t n,
                                      const std::array<std::uint32_t, 16>& regs, std::uint32_t cfa) {
    // Signed and wider than a register, so negative offsets work: a register of 0x20001000 with
    // offset -8 gives 0x20000FF8.
    std::vector<std::int64_t> stack;
    bool address = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Dwarf_Op& op = ops[i];
      if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg15) {
        stack.push_back(static_cast<std::int64_t>(regs[op.atom - DW_OP_breg0]) +
                        static_cast<std::int64_t>(op.number));
      } else if (op.atom == DW_OP_bregx && op.number < 16) {
        stack.push_back(static_cast<std::int64_t>(regs[op.number]) + static_cast<std::int64_t>(op.number2));
      } else if (op.atom >= DW_OP_reg0 && op.atom <= DW_OP_reg15) {
        stack.push_back(regs[op.atom - DW_OP_reg0]);
        address = false;
      } else if (op.atom == DW_OP_regx && op.number < 16) {
        stack.push_back(regs[op.number]);
        address = false;
      } else if (op.atom == DW_OP_call_frame_cfa) {
        stack.push_back(cfa);
      } else if (op.atom == DW_OP_consts || op.atom == DW_OP_constu) {
        stack.push_back(static_cast<std::int64_t>(op.number));
      } else if (op.atom >= DW_OP_lit0 && op.atom <= DW_OP_lit31) {
        stack.push_back(op.atom - DW_OP_lit0);
      } else if (op.atom == DW_OP_plus_uconst && !stack.empty()) {
        stack.back() += static_cast<std::int64_t>(op.number);
      } else if ((op.atom == DW_OP_plus || op.atom == DW_OP_minus) && stack.size() >= 2) {
        // The top of the stack is the right operand: 10, then 3, then minus leaves 7.
        const std::int64_t b = stack.back();
        stack.pop_back();
        stack.back() = op.atom == DW_OP_plus ? stack.back() + b : stack.back() - b;
      } else if (op.atom == DW_OP_stack_value) {
        address = false;
      } else {
        return std::nullopt;  // a rule this simple reader does not follow
      }
    }
    if (stack.size() != 1) {
      return std::nullopt;
    }
    return Rule{static_cast<std::uint32_t>(stack.back()), address};
  }

  std::vector<std::uint32_t> callers(std::uint32_t pc, std::array<std::uint32_t, 16> regs,
                                     const ReadWord& readWord, unsigned maxDepth) const {
    std::vector<std::uint32_t> out;
    if (cfi == nullptr) {
      return out;
    }
    for (unsigned depth = 0; depth < maxDepth; ++depth) {
      Dwarf_Frame* frame = nullptr;
      if (dwarf_cfi_addrframe(cfi, pc, &frame) != 0 || frame == nullptr) {
        break;
      }
      Dwarf_Op* cfaOps = nullptr;
      std::size_t cfaCount = 0;
      std::optional<std::uint32_t> cfa;
      if (dwarf_frame_cfa(frame, &cfaOps, &cfaCount) == 0) {
        // The CFA is what is being computed here, so 0 stands in for it.
        if (const auto rule = evaluate(cfaOps, cfaCount, regs, 0); rule && rule->address) {
          cfa = rule->value;
        }
      }
      if (!cfa) {
        std::free(frame);
        break;
      }
      // Registers without a usable rule keep the callee's value.
      std::array<std::uint32_t, 16> caller = regs;
      bool ok = true;
      for (unsigned r = 0; r < 16 && ok; ++r) {
        Dwarf_Op mem[3];
        Dwarf_Op* ops = nullptr;
        std::size_t count = 0;
        if (dwarf_frame_register(frame, static_cast<int>(r), mem, &ops, &count) != 0) {
          continue;
        }
        if (count == 0) {
          continue;  // the same value, or undefined: left as it is
        }
        // Evaluated against regs, not caller, so a register already restored in this loop cannot
        // distort a later rule.
        const auto rule = evaluate(ops, count, regs, *cfa);
        const auto value = !rule           ? std::nullopt
                           : rule->address ? readWord(rule->value)
                                           : std::optional(rule->value);
        // Without the return address the walk cannot go on; another unreadable register just keeps
        // its old value.
        if (!value) {
          ok = r != kLr;
          continue;
        }
        caller[r] = *value;
      }
      std::free(frame);
      // The CFA is the stack pointer's value before the call, so it becomes the caller's.
      caller[kSp] = *cfa;
      const std::uint32_t ret = caller[kLr];
      // A return address into Thumb code has bit 0 set; a clear bit means the value is no such
      // address.
      if (!ok || ret == 0 || ret >= kExcReturnFloor || (ret & 1U) == 0 || (ret & ~1U) == pc) {
        break;
      }
      // For a link register of 0x08000125 the list gets 0x08000124, and the next round looks up
      // 0x08000122.
      out.push_back(ret & ~1U);
      // The call itself, just before the return address, is in the caller.
      pc = (ret & ~1U) - 2U;
      regs = caller;
      regs[15] = pc;
    }
    return out;
  }
};

SourceMap::SourceMap(const std::string& elfPath) : impl_(std::make_unique<Impl>(elfPath)) {}
SourceMap::~SourceMap() = default;

std::optional<SourceLocation> SourceMap::locate(std::uint32_t pc) const { return impl_->locate(pc & ~1U); }

std::vector<std::uint32_t> SourceMap::callers(std::uint32_t pc, const std::array<std::uint32_t, 16>& regs,
                                              const ReadWord& readWord, unsigned maxDepth) const {
  return impl_->callers(pc & ~1U, regs, readWord, maxDepth);
}

// Gives text like "f (a.cpp:12), called from g (b.cpp:30)", innermost first. Callers are looked up
// at ret - 2, because the return address may already belong to the next line or function.
std::string SourceMap::describe(std::uint32_t pc, const std::array<std::uint32_t, 16>& regs,
                                const ReadWord& readWord) const {
  std::string out = describeLocation(pc, locate(pc));
  for (const std::uint32_t ret : callers(pc, regs, readWord)) {
    out += ", called from " + describeLocation(ret, locate(ret - 2U));
  }
  return out;
}

}  // namespace tw::board
