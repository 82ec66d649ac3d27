// Build step: measures the host build's cycle table (tw/board/cycle_table.h)
// on the image, every instruction run, over the built-in scenario and the
// scenarios given, each for at most kLongest of simulated time.
//   cycle-table IMAGE OUT [SCENARIO ...]
// OUT is the table, OUT.txt the same for a person to read.
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tw/board/cycle_table.h"
#include "tw/board/image_file.h"
#include "tw/sim/firmware_symbols.h"
#include "tw/sim/runner.h"
#include "tw/sim/scenario.h"

namespace {

using tw::board::Cycles;

// The paths of a scenario show in its first seconds; an hour without
// fast-forward would take minutes.
constexpr Cycles kLongest = tw::board::ms(15'000);

// Runs the scenarios in turn on `recorder`.
void measure(const std::shared_ptr<const tw::board::ImageFile>& image, const tw::sim::Scenario& scenario,
             tw::board::CycleRecorder& recorder) {
  tw::board::EmuOptions options = tw::sim::tarnwickOptions(false);
  options.trace = &recorder;
  const auto settings = tw::sim::durationAndSeedFor(
      scenario, std::min(scenario.duration.value_or(tw::sim::kDefaultDuration), kLongest), std::nullopt);
  recorder.beginRun();
  (void)tw::sim::runScenario(scenario, settings, tw::sim::imageCore(image, options), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: cycle-table IMAGE OUT [SCENARIO ...]\n";
    return 2;
  }
  const std::string out = argv[2];
  try {
    const auto image = tw::board::openImageFile(argv[1]);
    std::vector<tw::sim::Scenario> scenarios{tw::sim::defaultScenario()};
    for (int i = 3; i < argc; ++i) {
      scenarios.push_back(tw::sim::loadScenarioFile(argv[i]));
    }
    // A few workers, each taking the next scenario when it is done (the
    // machine is shared), the longest first, since one of them can take as
    // long as the rest; the table is the same whoever measured what.
    const auto length = [](const tw::sim::Scenario& sc) {
      return std::min(sc.duration.value_or(tw::sim::kDefaultDuration), kLongest);
    };
    std::stable_sort(scenarios.begin(), scenarios.end(),
                     [&](const auto& a, const auto& b) { return length(a) > length(b); });
    const std::size_t workers =
        std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U), scenarios.size());
    std::vector<tw::board::CycleRecorder> recorders(workers);
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> running;
    running.reserve(workers);
    for (auto& recorder : recorders) {
      running.push_back(std::async(std::launch::async, [&] {
        for (std::size_t i = next++; i < scenarios.size(); i = next++) {
          measure(image, scenarios[i], recorder);
        }
      }));
    }
    tw::board::CycleRecorder all;
    for (std::size_t w = 0; w < workers; ++w) {
      running[w].get();
      all.merge(recorders[w]);
    }
    const auto contexts = all.contexts();
    const std::string source = std::filesystem::path(argv[1]).filename().string() + ", " +
                               std::to_string(scenarios.size()) + " scenarios, " +
                               std::to_string(all.steps()) + " steps, every instruction run";
    std::ofstream table(out, std::ios::binary);
    tw::board::CycleTable::write(table, contexts, source);
    std::ofstream text(out + ".txt");
    tw::board::CycleTable::describe(text, contexts, source);
    table.close();
    text.close();
    if (!table || !text) {
      std::cerr << "cycle-table: cannot write " << out << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "cycle-table: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
