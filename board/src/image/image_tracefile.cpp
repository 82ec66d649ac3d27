// The image's coverage as an lcov tracefile: instructions to source lines
// through the DWARF line table, functions and their inlined copies from the
// debugging information entries (elfutils' libdw).
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tw/board/image_coverage.h"

namespace tw::board {

namespace {

struct Row {
  std::uint32_t addr;
  const char* file;
  int line;
  bool end;  // ends a sequence: no code from here
};

struct Function {
  std::string file;
  int line = 0;
  std::uint64_t count = 0;
};

class DwarfFile {
 public:
  explicit DwarfFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      dw_ = dwarf_begin(fd_, DWARF_C_READ);
    }
    if (dw_ == nullptr) {
      throw std::runtime_error(path + " has no debugging information to map its code to source lines");
    }
  }
  ~DwarfFile() {
    if (dw_ != nullptr) {
      dwarf_end(dw_);
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  DwarfFile(const DwarfFile&) = delete;
  DwarfFile& operator=(const DwarfFile&) = delete;
  ::Dwarf* get() const { return dw_; }

 private:
  int fd_ = -1;
  ::Dwarf* dw_ = nullptr;
};

std::string nameOf(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  for (const unsigned name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
    if (dwarf_attr_integrate(die, name, &attr) != nullptr) {
      if (const char* s = dwarf_formstring(&attr)) {
        return s;
      }
    }
  }
  return {};
}

class Writer {
 public:
  Writer(const ImageCoverage& coverage, std::vector<ImageCoverage::Counts> counts, std::string root)
      : code_(coverage.code()),
        starts_(coverage.functionStarts()),
        counts_(std::move(counts)),
        root_(std::move(root)) {}

  void read(::Dwarf* dw) {
    Dwarf_Off off = 0;
    Dwarf_Off next = 0;
    std::size_t headerSize = 0;
    while (dwarf_nextcu(dw, off, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      if (dwarf_offdie(dw, off + headerSize, &cu) != nullptr) {
        readLines(&cu);
        walk(&cu);
      }
      off = next;
    }
    // A sequence's end and the start of the next at one address: the start
    // holds.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
      return a.addr != b.addr ? a.addr < b.addr : a.end && !b.end;
    });
  }

  std::string text(const std::string& testName) {
    // Each instruction's line: the last row at or before it.
    std::map<std::string, std::map<int, std::uint64_t>> lines;
    struct Branch {
      int line;
      std::size_t insn;
    };
    std::map<std::string, std::vector<Branch>> branches;
    for (std::size_t i = 0; i < code_.size(); ++i) {
      const auto it = std::upper_bound(rows_.begin(), rows_.end(), code_[i].addr,
                                       [](std::uint32_t a, const Row& r) { return a < r.addr; });
      if (it == rows_.begin() || std::prev(it)->end || std::prev(it)->line <= 0) {
        continue;
      }
      const Row& row = *std::prev(it);
      const std::string file = fileName(row.file);
      std::uint64_t& n = lines[file][row.line];
      n = std::max(n, counts_[i].runs);
      if (code_[i].kind != CodeInsn::Kind::Plain) {
        branches[file].push_back({row.line, i});
      }
    }
    for (auto& [file, list] : branches) {
      std::stable_sort(list.begin(), list.end(),
                       [](const Branch& a, const Branch& b) { return a.line < b.line; });
    }
    for (const auto& [key, f] : functions_) {
      lines[f.file];  // a function's file has a record even when no line maps to it
    }
    std::ostringstream out;
    for (const auto& [file, byLine] : lines) {
      out << "TN:" << testName << "\nSF:" << file << "\n";
      std::size_t found = 0;
      std::size_t hit = 0;
      for (const auto& [key, f] : functions_) {
        if (f.file == file) {
          out << "FN:" << f.line << "," << key.second << "\n";
        }
      }
      for (const auto& [key, f] : functions_) {
        if (f.file == file) {
          out << "FNDA:" << f.count << "," << key.second << "\n";
          ++found;
          hit += f.count != 0 ? 1 : 0;
        }
      }
      out << "FNF:" << found << "\nFNH:" << hit << "\n";
      found = 0;
      hit = 0;
      std::map<int, int> blockOfLine;
      for (const Branch& b : branches[file]) {
        const ImageCoverage::Counts& c = counts_[b.insn];
        const int block = blockOfLine[b.line]++;
        const bool reached =
            c.taken + c.notTaken != 0 || (code_[b.insn].kind == CodeInsn::Kind::Branch && c.runs != 0);
        for (int way = 0; way < 2; ++way) {
          const std::uint64_t n = way == 0 ? c.taken : c.notTaken;
          out << "BRDA:" << b.line << "," << block << "," << way << ",";
          if (reached) {
            out << n;
          } else {
            out << "-";
          }
          out << "\n";
          ++found;
          hit += n != 0 ? 1 : 0;
        }
      }
      out << "BRF:" << found << "\nBRH:" << hit << "\n";
      found = 0;
      hit = 0;
      for (const auto& [line, n] : byLine) {
        out << "DA:" << line << "," << n << "\n";
        ++found;
        hit += n != 0 ? 1 : 0;
      }
      out << "LF:" << found << "\nLH:" << hit << "\nend_of_record\n";
    }
    return out.str();
  }

 private:
  void readLines(Dwarf_Die* cu) {
    Dwarf_Lines* lines = nullptr;
    std::size_t n = 0;
    if (dwarf_getsrclines(cu, &lines, &n) != 0) {
      return;
    }
    // A function the linker dropped keeps its rows, at addresses that other
    // code has: only a sequence that starts where a function of the image
    // does (or at an instruction, in an image without function symbols) is
    // code of the image.
    std::size_t sequence = rows_.size();
    for (std::size_t i = 0; i < n; ++i) {
      Dwarf_Line* l = dwarf_onesrcline(lines, i);
      Dwarf_Addr addr = 0;
      int line = 0;
      bool end = false;
      if (l == nullptr || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0 ||
          dwarf_lineendsequence(l, &end) != 0) {
        continue;
      }
      const char* file = dwarf_linesrc(l, nullptr, nullptr);
      rows_.push_back(Row{static_cast<std::uint32_t>(addr), file != nullptr ? file : "", line, end});
      if (end) {
        if (!startsCode(rows_[sequence].addr)) {
          rows_.resize(sequence);
        }
        sequence = rows_.size();
      }
    }
    rows_.resize(sequence);  // a sequence without its end
  }

  void walk(Dwarf_Die* die) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0) {
      return;
    }
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
        addFunction(&child);
      }
      walk(&child);
    } while (dwarf_siblingof(&child, &child) == 0);
  }

  // A function with code: an out-of-line copy or an inlined one.
  void addFunction(Dwarf_Die* die) {
    Dwarf_Addr entry = 0;
    if (dwarf_entrypc(die, &entry) != 0 && dwarf_lowpc(die, &entry) != 0) {
      return;  // a declaration or an abstract instance: no code of its own
    }
    const std::string name = nameOf(die);
    const char* file = dwarf_decl_file(die);
    int line = 0;
    dwarf_decl_line(die, &line);
    if (name.empty() || file == nullptr) {
      return;
    }
    const int insn = indexOf(static_cast<std::uint32_t>(entry));
    if (insn < 0) {
      return;  // not in the image's code
    }
    Function& f = functions_[{fileName(file), name}];
    f.file = fileName(file);
    f.line = line;
    // The times its first instruction ran, less the times a conditional
    // branch of its own came back to it (a loop at its start).
    std::uint64_t runs = counts_[static_cast<std::size_t>(insn)].runs;
    const std::uint32_t at = static_cast<std::uint32_t>(entry);
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (code_[i].kind == CodeInsn::Kind::Branch && code_[i].target == at &&
          functionOf(code_[i].addr) == at) {
        runs -= std::min(runs, counts_[i].taken);
      }
    }
    f.count += runs;
  }

  // The start of the function symbol that holds `addr`, or `addr` itself.
  std::uint32_t functionOf(std::uint32_t addr) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), addr);
    return it == starts_.begin() ? addr : *std::prev(it);
  }

  bool startsCode(std::uint32_t addr) const {
    return starts_.empty() ? indexOf(addr) >= 0 : std::binary_search(starts_.begin(), starts_.end(), addr);
  }

  int indexOf(std::uint32_t addr) const {
    const auto it = std::lower_bound(code_.begin(), code_.end(), addr,
                                     [](const CodeInsn& c, std::uint32_t a) { return c.addr < a; });
    return it != code_.end() && it->addr == addr ? static_cast<int>(it - code_.begin()) : -1;
  }

  std::string fileName(const char* file) {
    const auto it = names_.find(file);
    if (it != names_.end()) {
      return it->second;
    }
    std::filesystem::path p = std::filesystem::path(file).lexically_normal();
    if (!root_.empty()) {
      const std::filesystem::path rel = p.lexically_relative(root_);
      if (!rel.empty() && *rel.begin() != "..") {
        p = rel;
      }
    }
    return names_.emplace(file, p.string()).first->second;
  }

  const std::vector<CodeInsn>& code_;
  const std::vector<std::uint32_t>& starts_;
  std::vector<ImageCoverage::Counts> counts_;
  std::filesystem::path root_;
  std::vector<Row> rows_;
  std::map<std::pair<std::string, std::string>, Function> functions_;  // by file and name
  std::map<std::string, std::string> names_;
};

}  // namespace

std::string imageTracefile(const ImageCoverage& coverage, const std::string& elfPath,
                           const std::string& sourceRoot, const std::string& testName) {
  const DwarfFile dw(elfPath);
  Writer w(
      coverage, coverage.counts(),
      sourceRoot.empty() ? std::string{} : std::filesystem::path(sourceRoot).lexically_normal().string());
  w.read(dw.get());
  return w.text(testName);
}

}  // namespace tw::board
