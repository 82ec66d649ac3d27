// The command that runs one seed again, fit to paste into a shell where it was printed.
#include "tw/sim/replay.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tw/sim/cli.h"

namespace tw::sim {

std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
  });
  if (plain) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string programForCommands() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return kProgram;
  }
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string_view dir = dirs.substr(start, end - start);
    // An empty entry is the current folder, which a printed command may not
    // be run in.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / kProgram;
      if (::access(candidate.c_str(), X_OK) == 0) {
        // The first the shell finds is the one it runs.
        return fs::equivalent(candidate, self, ec) ? kProgram : shellWord(self.string());
      }
    }
    start = end + 1;
  }
  return shellWord(self.string());
}

std::string replayCommand(const std::string& program, const CoreAndOverrides& chosen, std::uint64_t seed,
                          const std::string& scenarioPath) {
  std::string command = (program.empty() ? std::string(kProgram) : program) + chosen.replayArgs + " --seed " +
                        std::to_string(seed);
  if (!scenarioPath.empty()) {
    // A file named like an option would be read as one.
    command += " " + shellWord(scenarioPath.front() == '-' ? "./" + scenarioPath : scenarioPath);
  }
  return command;
}

}  // namespace tw::sim
