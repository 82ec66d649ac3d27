// Scenarios from text, files and the built-in one, and the expansion of
// repeated packets and edges; the loading itself is in scenario_sections.cpp,
// on the typed readers of scenario_fields.h.
#include "tw/sim/scenario.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/exceptions.h>

#include <algorithm>
#include <charconv>

#include "scenario_loader.h"
#include "tw/board/random.h"
#include "tw/board/read_file.h"
#include "tw/sim/flat_yaml.h"

namespace tw::sim {

ScenarioError::ScenarioError(std::string file, int line, int column, const std::string& message)
    : std::runtime_error([&] {
        std::string where = file;
        if (line > 0) {
          where += ":" + std::to_string(line) + ":" + std::to_string(column);
        }
        return where + ": error: " + message;
      }()),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(message) {}

Scenario parseScenario(std::string_view text, const std::string& source) {
  FlatYamlTree tree;
  try {
    tree = parseFlatYaml(text);
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp counts lines and columns from 0 and the messages count from 1. This type derives
    // from YAML::Exception, so its handler has to come first.
    throw ScenarioError(source, e.mark.line + 1, e.mark.column + 1,
                        "lists and mappings nested too deeply (the YAML parser stops at " +
                            std::to_string(e.depth()) + " levels)");
  } catch (const YAML::Exception& e) {
    throw ScenarioError(source, e.mark.line + 1, e.mark.column + 1, e.msg);
  }
  return scenarioFromTree(tree.nodes, source);
}

Scenario scenarioFromTree(std::span<const FlatYamlNode> nodes, const std::string& source) {
  return loading::Loader(source).load(TreeNode::root(nodes));
}

Scenario defaultScenario() { return scenarioFromTree(defaultScenarioTree(), kDefaultScenarioSource); }

Scenario loadScenarioFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = board::readFile(path, kMaxScenarioBytes);
  } catch (const board::FileError& e) {
    throw ScenarioError(path, 0, 0,
                        std::string("cannot read the scenario file: ") + e.what() +
                            (e.tooLarge() ? ", the most a scenario may be" : ""));
  }
  return parseScenario(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

// Each entry becomes count arrivals: at 100, every 50 and count 3 give 100, 150 and 200. The
// result is in time order, and arrivals at the same time keep the order of the entries.
std::vector<board::PacketArrival> expandPackets(const std::vector<PacketEntry>& entries) {
  std::vector<board::PacketArrival> out;
  std::size_t total = 0;
  for (const PacketEntry& p : entries) {
    total += p.count;
  }
  out.reserve(total);
  for (const PacketEntry& p : entries) {
    for (std::uint64_t k = 0; k < p.count; ++k) {
      out.push_back(board::PacketArrival{p.at + k * p.every, p.bytes});
    }
  }
  // One list of packets is in order already.
  const auto earlier = [](const auto& a, const auto& b) { return a.at < b.at; };
  if (!std::is_sorted(out.begin(), out.end(), earlier)) {
    std::stable_sort(out.begin(), out.end(), earlier);
  }
  return out;
}

// Each edge draws its delay by its running number over all entries. The number advances for
// entries without jitter too, so giving one entry jitter leaves the delays of the others as they
// were.
std::vector<std::pair<Cycles, Cycles>> expandEdges(const std::vector<EdgeEntry>& entries,
                                                   std::uint64_t seed) {
  std::vector<std::pair<Cycles, Cycles>> out;
  // Outside the board's streams: the edges are known before the run starts.
  const board::RandomStream draws(seed, "edges");
  std::uint64_t key = 0;
  for (const EdgeEntry& e : entries) {
    for (std::uint64_t k = 0; k < e.count; ++k, ++key) {
      const Cycles late = e.jitter == 0 ? 0 : draws.between(0, e.jitter, key);
      out.emplace_back(e.at + k * e.every + late, e.width);
    }
  }
  // Needed even for a single entry: with every 10 and jitter 30, an edge can land after the one
  // that follows it.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// False means that expandEdges gives the same edges for every seed.
bool edgesJitter(const std::vector<EdgeEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const EdgeEntry& e) { return e.jitter != 0; });
}

}  // namespace tw::sim
