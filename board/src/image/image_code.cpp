// The image's code as coverage sees it: instruction by instruction over the
// ranges its mapping symbols mark as Thumb code (literal pools left out),
// with the conditional branches and the instructions of IT blocks marked.
#include <algorithm>
#include <optional>

#include "tw/board/image_coverage.h"

namespace tw::board {

namespace {

constexpr std::uint32_t kShfExecInstr = 0x4;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kCondAlways = 14;

// A first halfword whose top five bits are 11101, 11110 or 11111 begins a 32-bit Thumb
// instruction: 0xF000 gives 0x1E and is wide, 0xE7FE gives 0x1C and is not.
bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1DU; }

std::int32_t signExtend(std::uint32_t value, unsigned bits) {
  // Expects no bits set above the given width. For 0xFE in 8 bits, the xor gives 0x7E and
  // subtracting 0x80 leaves -2.
  const std::uint32_t sign = 1U << (bits - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// Halfwords of the image by address, from its loaded segments.
class CodeBytes {
 public:
  explicit CodeBytes(const ElfImage& image) : image_(image) {}
  std::optional<std::uint16_t> half(std::uint32_t addr) const {
    for (const ElfSegment& s : image_.segments) {
      // Looks up by run address, and both bytes must be stored in the segment; its memory-only
      // tail yields nullopt.
      if (addr >= s.vaddr && std::uint64_t{addr} + 2 <= std::uint64_t{s.vaddr} + s.data.size()) {
        const std::size_t at = addr - s.vaddr;
        return static_cast<std::uint16_t>(s.data[at] | (s.data[at + 1] << 8));
      }
    }
    return std::nullopt;
  }

 private:
  const ElfImage& image_;
};

struct Range {
  std::uint32_t from;
  std::uint32_t to;
};

// Mapping symbols: "$t" starts Thumb code, "$d" data, "$a" Arm code.
char mappingKind(const std::string& name) {
  // Accepts "$t" and "$t.12" but not "$tx". The size test comes before name[2] is read.
  if (name.size() >= 2 && name[0] == '$' && (name.size() == 2 || name[2] == '.') &&
      (name[1] == 't' || name[1] == 'd' || name[1] == 'a')) {
    return name[1];
  }
  return 0;
}

std::vector<Range> codeRanges(const ElfImage& image) {
  struct Mark {
    std::uint32_t addr;
    char kind;
  };
  std::vector<Mark> marks;
  for (const ElfSymbol& s : image.symbols) {
    if (const char k = mappingKind(s.name); k != 0) {
      marks.push_back({s.value, k});
    }
  }
  // Symbol tables need not be in address order, and the search for the next mark below relies on
  // it.
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.addr < b.addr; });
  const auto sectionEnd = [&image](std::uint32_t addr) -> std::optional<std::uint32_t> {
    for (const ElfSection& sec : image.sections) {
      if ((sec.flags & kShfExecInstr) != 0 && addr >= sec.addr && addr - sec.addr < sec.size) {
        return sec.addr + sec.size;
      }
    }
    return std::nullopt;
  };
  std::vector<Range> out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].kind != 't') {
      continue;
    }
    const auto end = sectionEnd(marks[i].addr);
    if (!end) {
      continue;
    }
    std::uint32_t to = *end;
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      // Marks at the same address are passed over, as they would make the range empty. "$t" at
      // 0x100, "$d" at 0x120 and a section end of 0x200 give 0x100 up to, not including, 0x120.
      if (marks[j].addr > marks[i].addr) {
        to = std::min(to, marks[j].addr);
        break;
      }
    }
    out.push_back({marks[i].addr, to});
  }
  if (out.empty()) {
    // No mapping symbols: the functions' extents stand for the code.
    for (const ElfSymbol& s : image.symbols) {
      if (s.type == kSttFunc && s.size != 0) {
        out.push_back({s.value & ~1U, (s.value & ~1U) + s.size});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
  return out;
}

}  // namespace

// The result ascends by address without duplicates, which the binary search in indexOf depends on.
std::vector<CodeInsn> decodeImageCode(const ElfImage& image) {
  const CodeBytes bytes(image);
  std::vector<CodeInsn> code;
  std::uint32_t done = 0;  // ranges that overlap are decoded once
  for (const Range& range : codeRanges(image)) {
    unsigned itState = 0;  // firstcond:mask of the IT block under way, 0 outside one
    // With ranges 0x100-0x140 and 0x120-0x160, the second starts decoding at 0x140.
    for (std::uint32_t at = std::max(range.from, done); at + 2 <= range.to;) {
      const auto first = bytes.half(at);
      if (!first) {
        break;
      }
      CodeInsn insn;
      insn.addr = at;
      std::uint16_t second = 0;
      if (isWide(*first)) {
        const auto s = bytes.half(at + 2);
        // A wide instruction cut off by the range's end or by absent bytes ends the range.
        if (!s || at + 4 > range.to) {
          break;
        }
        second = *s;
        insn.size = 4;
      }
      // Tested first, so an instruction inside an IT block is marked InIt whatever its own
      // encoding.
      if (itState != 0) {
        insn.kind = CodeInsn::Kind::InIt;
        insn.cond = static_cast<std::uint8_t>(itState >> 4);
        // Shifting moves the next mask bit into the condition's lowest bit. ITE EQ (0xBF0C) starts
        // at 0x0C: the first instruction gets condition 0, the state becomes 0x18, the second gets
        // condition 1, and the emptied mask ends the block.
        itState = (itState & 0xE0U) | ((itState << 1) & 0x1FU);
        if ((itState & 0x0FU) == 0) {
          itState = 0;
        }
      } else if (insn.size == 2 && (*first & 0xFF00U) == 0xBF00U && (*first & 0x000FU) != 0) {
        // A zero mask is excluded above because those encodings are hints such as NOP (0xBF00).
        itState = *first & 0xFFU;  // IT: the instructions after it are conditional
      } else if (insn.size == 2 && (*first & 0xF000U) == 0xD000U && ((*first >> 8) & 0xFU) < kCondAlways) {
        // Conditions 14 and 15 of this encoding are UDF and SVC, so they stay plain.
        insn.kind = CodeInsn::Kind::Branch;  // B<cond> T1
        insn.cond = static_cast<std::uint8_t>((*first >> 8) & 0xFU);
        // Offsets count from the instruction's address plus 4: 0xD0FE at 0x100 has offset -4 and
        // targets itself.
        insn.target = at + 4U + static_cast<std::uint32_t>(signExtend(*first & 0xFFU, 8) * 2);
      } else if (insn.size == 2 && (*first & 0xF500U) == 0xB100U) {
        insn.kind = CodeInsn::Kind::Branch;  // CBZ, CBNZ
        // The offset is unsigned, 0 to 126, so these branch forward only. No condition is set,
        // since they test a register against zero.
        insn.target = at + 4U + ((((*first >> 9) & 1U) << 6) | (((*first >> 3) & 0x1FU) << 1));
      } else if (insn.size == 4 && (*first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0x8000U &&
                 ((*first >> 6) & 0xFU) < kCondAlways) {
        insn.kind = CodeInsn::Kind::Branch;  // B<cond> T3
        insn.cond = static_cast<std::uint8_t>((*first >> 6) & 0xFU);
        // The sign bit is followed by second-halfword bit 11, then bit 13, and neither is combined
        // with the sign as in the unconditional wide branch.
        const std::uint32_t imm = (((*first >> 10) & 1U) << 20) | (((second >> 11) & 1U) << 19) |
                                  (((second >> 13) & 1U) << 18) | ((*first & 0x3FU) << 12) |
                                  ((second & 0x7FFU) << 1);
        insn.target = at + 4U + static_cast<std::uint32_t>(signExtend(imm, 21));
      }
      code.push_back(insn);
      at += insn.size;
      done = at;
    }
  }
  return code;
}

// counts_ runs parallel to code_, one entry per instruction. It takes its size from code_, so
// code_ must stay declared before it in the class.
ImageCoverage::ImageCoverage(const ElfImage& image) : code_(decodeImageCode(image)), counts_(code_.size()) {
  for (const ElfSymbol& s : image.symbols) {
    if (s.type == kSttFunc) {
      functionStarts_.push_back(s.value & ~1U);
    }
  }
  std::sort(functionStarts_.begin(), functionStarts_.end());
  // Aliases of one function share an address and collapse into one start.
  functionStarts_.erase(std::unique(functionStarts_.begin(), functionStarts_.end()), functionStarts_.end());
}

int ImageCoverage::indexOf(std::uint32_t addr) const {
  const auto it = std::lower_bound(code_.begin(), code_.end(), addr,
                                   [](const CodeInsn& c, std::uint32_t a) { return c.addr < a; });
  // An address in the middle of a wide instruction gives -1, as does one outside the code.
  return it != code_.end() && it->addr == addr ? static_cast<int>(it - code_.begin()) : -1;
}

void ImageCoverage::add(const std::vector<Counts>& run) {
  const std::lock_guard lock(mutex_);
  // Entries are matched by instruction index, so the run must come from the same image. A length
  // mismatch is cut to the shorter.
  for (std::size_t i = 0; i < run.size() && i < counts_.size(); ++i) {
    counts_[i].runs += run[i].runs;
    counts_[i].taken += run[i].taken;
    counts_[i].notTaken += run[i].notTaken;
  }
  ++runs_;
}

std::vector<ImageCoverage::Counts> ImageCoverage::counts() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a later add does not alter it.
  return counts_;
}

std::uint64_t ImageCoverage::runs() const {
  const std::lock_guard lock(mutex_);
  return runs_;
}

}  // namespace tw::board
