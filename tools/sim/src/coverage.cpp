// --coverage: the session that makes each run record (the image's executed
// instructions or the host build's gcov counters, and the registers every
// run touched), and the files it writes at the end.
#include "tw/sim/coverage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tw/board/board.h"
#include "tw/board/firmware_library.h"
#include "tw/board/hex.h"
#include "tw/board/host_core.h"
#include "tw/sim/cli.h"
#include "tw/sim/output_file.h"
#include "tw/sim/runner.h"
#include "tw/sim/text.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tw::sim {

namespace fs = std::filesystem;

namespace {

#ifdef TW_SOURCE_ROOT
// Taken off the front of source paths in the tracefile. When empty, relativeTo leaves paths whole
// and only normalises them.
const char* const kSourceRoot = TW_SOURCE_ROOT;
#else
const char* const kSourceRoot = "";
#endif
#ifdef TW_GCOV
// A bare name is looked up on the PATH by posix_spawnp.
const char* const kGcov = TW_GCOV;
#else
const char* const kGcov = "gcov";
#endif

// Runs another core and records the registers it touched on the board.
class RecordingCore final : public CoreWrapper {
 public:
  // Keeps a reference to the board, which must outlive this core because the destructor still
  // reaches for its bus. The RegisterCoverage is shared: every core the session makes adds to the
  // same one.
  RecordingCore(std::unique_ptr<board::Core> inner, board::Board& board,
                std::shared_ptr<board::RegisterCoverage> into)
      : inner_(std::move(inner)), board_(board), into_(std::move(into)) {}
  ~RecordingCore() override { board_.bus().observe(nullptr); }
  RecordingCore(const RecordingCore&) = delete;
  RecordingCore& operator=(const RecordingCore&) = delete;

  // Records into a local recorder and merges it into the shared coverage once, at the end. The bus
  // must let go of the recorder on both ways out, or it would keep a pointer to a dead stack
  // object.
  void run(board::Board& board) override {
    board::RegisterRecorder recorder;
    board.bus().observe(&recorder);
    try {
      inner_->run(board);
    } catch (...) {
      board.bus().observe(nullptr);
      // A run that ends in an exception still counts: what it touched up to then is added before
      // the exception goes on to the caller.
      into_->add(recorder);
      throw;
    }
    board.bus().observe(nullptr);
    into_->add(recorder);
  }
  std::string name() const override { return inner_->name(); }
  const board::Core& wrapped() const override { return *inner_; }

 private:
  std::unique_ptr<board::Core> inner_;
  board::Board& board_;
  std::shared_ptr<board::RegisterCoverage> into_;
};

// Standard output of `argv`, which must end with status 0.
std::string capture(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // O_CLOEXEC closes both pipe ends in the child when it starts the program; the copy made by dup2
  // onto standard output does not carry the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    // posix_spawnp takes char* for historical reasons but does not change the strings. They belong
    // to argv, which outlives the call.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read loop below would never see the end of the
  // output, even after the child has gone.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string out;
  char buf[65536];
  // Reads to the end before waiting for the child. The other way round, a child with more output
  // than the pipe holds would block on its write while the parent waited for it to exit. A read
  // interrupted by a signal is tried again.
  for (;;) {
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure, like a nonzero status. The message names the last
  // argument, which for gcov is the counts file.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed on " + argv.back());
  }
  return out;
}

// Works on the text of the paths alone, without looking at the disk. With root /src/tw,
// /src/tw/a/../b.cpp becomes b.cpp; /usr/include/x.h would start with ".." and so stays absolute.
// Equal results matter, since hostTracefile merges files by this name.
std::string relativeTo(const std::string& file, const std::string& root) {
  fs::path p = fs::path(file).lexically_normal();
  if (!root.empty()) {
    const fs::path rel = p.lexically_relative(fs::path(root).lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") {
      return rel.string();
    }
  }
  return p.string();
}

// Pads to two digits per byte, putting the zeros after the two-character prefix: 0x5 with one byte
// becomes 0x05.
std::string hexByte(std::uint32_t v, unsigned bytes) {
  std::string s = board::hex(v);
  const std::size_t digits = std::size_t{2} * bytes;
  if (s.size() < digits + 2) {
    s.insert(2, digits + 2 - s.size(), '0');
  }
  return s;
}

bool writeTextFile(const std::string& path, const std::string& text, std::ostream& err) {
  OutputFile f;
  if (!f.open(path, err)) {
    return false;
  }
  f.stream() << text;
  return f.close(err);
}

}  // namespace

std::string registersFileFor(const std::string& tracefile) {
  const std::string ext = ".info";
  const bool info = tracefile.size() > ext.size() && tracefile.ends_with(ext);
  return (info ? tracefile.substr(0, tracefile.size() - ext.size()) : tracefile) + ".registers.json";
}

// Lists the named registers by model, then the addresses touched outside all of them. The board
// only supplies the registers' descriptions; the counts come from the coverage.
std::string registersJson(board::Board& board, const board::RegisterCoverage& coverage) {
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  std::map<std::uint32_t, bool> known;
  for (const board::RegisterSeen& r : coverage.registers(board)) {
    // Starts a new group whenever the model differs from the last one, so registers of one model
    // must arrive next to each other to share a group.
    if (models.empty() || models.back()["model"] != r.model) {
      models.push_back({{"model", r.model}, {"registers", nlohmann::ordered_json::array()}});
    }
    // Keeps only the bits the register has: 2 bytes give 0xFFFF. Four bytes are a case apart
    // because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t all = r.bytes >= 4 ? 0xFFFFFFFFU : (1U << (8 * r.bytes)) - 1;
    models.back()["registers"].push_back({{"name", r.name},
                                          {"addr", hexByte(r.addr, 4)},
                                          {"bytes", r.bytes},
                                          {"access", r.access},
                                          {"reads", r.reads},
                                          {"writes", r.writes},
                                          {"read_ones", hexByte(r.readOnes & all, r.bytes)},
                                          {"read_zeros", hexByte(r.readZeros & all, r.bytes)},
                                          {"wrote_ones", hexByte(r.wroteOnes & all, r.bytes)},
                                          {"wrote_zeros", hexByte(r.wroteZeros & all, r.bytes)}});
    // Marks every byte of the register, so an access to 0x12 inside a 4-byte register at 0x10 is
    // not listed as unnamed below.
    for (unsigned b = 0; b < r.bytes; ++b) {
      known[r.addr + b] = true;
    }
  }
  nlohmann::ordered_json stray = nlohmann::ordered_json::array();
  for (const auto& [addr, s] : coverage.seen()) {
    if (!known.contains(addr)) {
      stray.push_back({{"addr", hexByte(addr, 4)}, {"reads", s.reads}, {"writes", s.writes}});
    }
  }
  nlohmann::ordered_json doc = {{"models", models}, {"unnamed", stray}};
  return doc.dump(1) + "\n";
}

// Finds the .gcda files under gcdaRoot, has gcov turn each into JSON, adds the counts up per
// source file and prints the sums as lcov records. A header compiled into several objects thus
// gets one record. Without any .gcda file the text is empty. A missing notes file, a failing gcov
// or unexpected JSON throws.
std::string hostTracefile(const std::string& gcdaRoot, const std::string& sourceRoot,
                          const std::string& testName) {
  struct Line {
    std::uint64_t count = 0;
    std::vector<std::vector<std::uint64_t>> branches;  // per copy of the line's code
  };
  struct File {
    std::map<std::string, std::pair<int, std::uint64_t>> functions;  // line, count
    std::map<int, Line> lines;
  };
  std::map<std::string, File> files;
  std::error_code ec;
  std::vector<fs::path> gcdas;
  for (auto it = fs::recursive_directory_iterator(gcdaRoot, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".gcda") {
      gcdas.push_back(it->path());
    }
  }
  // Directory order is unspecified. Sorting fixes the order in which branch blocks are appended,
  // and with it their numbers in the tracefile.
  std::sort(gcdas.begin(), gcdas.end());
  for (const fs::path& gcda : gcdas) {
    // The notes file stays where the build wrote it; gcov wants it beside
    // the counts.
    const fs::path original = fs::path("/") / gcda.lexically_relative(gcdaRoot);
    fs::path gcno = original;
    gcno.replace_extension(".gcno");
    fs::path copy = gcda;
    copy.replace_extension(".gcno");
    fs::copy_file(gcno, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      throw std::runtime_error("no gcov notes file " + gcno.string() + " for " + original.string());
    }
    const std::string json = capture({kGcov, "--json-format", "--stdout", "--branch-probabilities",
                                      "--object-directory", gcda.parent_path().string(), gcda.string()});
    std::size_t at = 0;
    // gcov prints one JSON document per line, so the output is cut at newlines and parsed piece by
    // piece; a last line without a newline is taken too.
    while (at < json.size()) {
      const std::size_t end = json.find('\n', at);
      const std::string one = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? json.size() : end + 1;
      if (one.find_first_not_of(" \t\r") == std::string::npos) {
        continue;
      }
      const nlohmann::json doc = nlohmann::json::parse(one);
      for (const auto& f : doc.at("files")) {
        File& file = files[relativeTo(f.at("file").get<std::string>(), sourceRoot)];
        for (const auto& fn : f.at("functions")) {
          auto& entry = file.functions[fn.at("name").get<std::string>()];
          entry.first = fn.at("start_line").get<int>();
          entry.second += fn.at("execution_count").get<std::uint64_t>();
        }
        for (const auto& l : f.at("lines")) {
          Line& line = file.lines[l.at("line_number").get<int>()];
          line.count += l.at("count").get<std::uint64_t>();
          std::vector<std::uint64_t> ways;
          for (const auto& b : l.at("branches")) {
            // Ways that only an exception takes are left out, so code that may throw does not show
            // up as half covered.
            if (!b.value("throw", false)) {
              ways.push_back(b.at("count").get<std::uint64_t>());
            }
          }
          if (!ways.empty()) {
            // Each appearance of a line adds a block of its own instead of summing the ways, as
            // two copies of a line need not have the same number of them. A line with two ways
            // seen in two objects gets blocks 0 and 1.
            line.branches.push_back(std::move(ways));
          }
        }
      }
    }
  }
  std::ostringstream out;
  for (const auto& [name, file] : files) {
    out << "TN:" << testName << "\nSF:" << name << "\n";
    for (const auto& [fn, lc] : file.functions) {
      // std::to_string keeps the numbers free of a locale's digit grouping, whose separators would
      // break these comma-separated records.
      out << "FN:" << std::to_string(lc.first) << "," << fn << "\n";
    }
    std::size_t hit = 0;
    for (const auto& [fn, lc] : file.functions) {
      out << "FNDA:" << std::to_string(lc.second) << "," << fn << "\n";
      hit += lc.second != 0 ? 1 : 0;
    }
    out << "FNF:" << std::to_string(file.functions.size()) << "\nFNH:" << std::to_string(hit) << "\n";
    std::size_t found = 0;
    hit = 0;
    for (const auto& [n, line] : file.lines) {
      for (std::size_t block = 0; block < line.branches.size(); ++block) {
        for (std::size_t way = 0; way < line.branches[block].size(); ++way) {
          const std::uint64_t c = line.branches[block][way];
          // A dash says the line did not run at all, 0 that it ran but not this way. A line run 5
          // times with ways 5 and 0 prints both numbers and adds 2 to found and 1 to hit.
          out << "BRDA:" << std::to_string(n) << "," << std::to_string(block) << "," << std::to_string(way)
              << "," << (line.count == 0 ? std::string("-") : std::to_string(c)) << "\n";
          ++found;
          hit += c != 0 ? 1 : 0;
        }
      }
    }
    out << "BRF:" << std::to_string(found) << "\nBRH:" << std::to_string(hit) << "\n";
    hit = 0;
    for (const auto& [n, line] : file.lines) {
      out << "DA:" << std::to_string(n) << "," << std::to_string(line.count) << "\n";
      hit += line.count != 0 ? 1 : 0;
    }
    out << "LF:" << std::to_string(file.lines.size()) << "\nLH:" << std::to_string(hit)
        << "\nend_of_record\n";
  }
  return out.str();
}

// Builds a copy of the chosen cores that records. On an image the emulator counts instructions; on
// the host build gcov's counters are sent to a temporary folder. Either way the factory is then
// wrapped to record registers. Returns null after a message if the host library has no counters or
// the folder cannot be made.
std::unique_ptr<CoverageSession> CoverageSession::open(const std::string& tracefile,
                                                       const CoreAndOverrides& chosen, std::ostream& err) {
  std::unique_ptr<CoverageSession> s(new CoverageSession);
  s->tracefile_ = tracefile;
  s->cores_ = chosen;
  s->registers_ = std::make_shared<board::RegisterCoverage>();
  if (chosen.image) {
    s->image_ = std::make_unique<board::ImageCoverage>(chosen.image->elf);
    s->cores_.emuOptions.coverage = s->image_.get();
    // The factory has to be made anew, because the one in chosen was built from options without
    // the coverage pointer. That pointer is not owning, so the session must outlive the cores.
    s->cores_.makeCore = imageCore(chosen.image, s->cores_.emuOptions);
  } else {
    bool counters = false;
    try {
      counters = board::FirmwareLibrary::acquire(board::HostFirmware::defaultLibraryPath())->hasCoverage();
    } catch (const std::exception& e) {
      err << kProgram << ": error: --coverage: " << cleanText(e.what()) << '\n';
      return nullptr;
    }
    if (!counters) {
      err << kProgram
          << ": error: --coverage on the host build needs a firmware library with gcov's counters: "
             "build it with the coverage preset (cmake --preset coverage), or run the image with --image\n";
      return nullptr;
    }
    // This command's counts only, in a folder of its own: the build's own
    // .gcda files are left as they are.
    std::string dir = (fs::temp_directory_path() / "tarnwick-gcov-XXXXXX").string();
    // mkdtemp replaces the six X in place, so dir holds the real name afterwards.
    if (mkdtemp(dir.data()) == nullptr) {
      err << kProgram << ": error: --coverage: cannot make a temporary folder\n";
      return nullptr;
    }
    s->gcdaRoot_ = dir;
    // The environment belongs to the whole process and setenv is not safe beside threads that read
    // it, so the session must be opened before any worker starts. gcov's runtime puts this prefix
    // before the path of each .gcda it writes.
    setenv("GCOV_PREFIX", dir.c_str(), 1);
    setenv("GCOV_PREFIX_STRIP", "0", 1);
  }
  // Copied before makeCore is replaced; a lambda that called s->cores_.makeCore itself would end
  // up calling itself.
  const CoreFactory inner = s->cores_.makeCore;
  s->cores_.makeCore = [inner, regs = s->registers_](board::Board& b) -> std::unique_ptr<board::Core> {
    return std::make_unique<RecordingCore>(inner(b), b, regs);
  };
  return s;
}

// Only the host build sets gcdaRoot_, so an image session has nothing to undo. The folder goes
// together with the notes files copied into it, and an error while removing it is ignored.
CoverageSession::~CoverageSession() {
  if (!gcdaRoot_.empty()) {
    unsetenv("GCOV_PREFIX");
    unsetenv("GCOV_PREFIX_STRIP");
    std::error_code ec;
    fs::remove_all(gcdaRoot_, ec);
  }
}

// To be called once the runs are over. The tracefile is built completely before its file is
// opened, so a failing gcov leaves an existing file alone. The registers file follows only if the
// tracefile was written.
bool CoverageSession::write(std::ostream& err) {
  std::string text;
  try {
    if (image_) {
      text = board::imageTracefile(*image_, cores_.image->path, kSourceRoot, "image");
    } else {
      text = hostTracefile(gcdaRoot_, kSourceRoot, "host");
    }
  } catch (const std::exception& e) {
    err << kProgram << ": error: --coverage: " << cleanText(e.what()) << '\n';
    return false;
  }
  // A fresh board that runs nothing: it is there to name the registers behind the recorded
  // addresses.
  board::Board reference;
  return writeTextFile(tracefile_, text, err) &&
         writeTextFile(registersFileFor(tracefile_), registersJson(reference, *registers_), err);
}

}  // namespace tw::sim
