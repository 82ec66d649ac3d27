// What a run of the image cost: instructions and cycles, each handler's
// instructions per run (nested handlers excluded), and the deepest stack read
// off the paint above the end of static storage.
#include <algorithm>

#include "impl.h"

namespace tw::board {

using namespace emu;

void EmuCore::Impl::nameHandler(unsigned exc, std::uint32_t handler) {
  if (r.handlers[exc].name.empty()) {
    r.handlers[exc].name = symbolName(handler);
  }
}

// The handler of `f` has returned: its own instructions count for it, all of
// them for the handler it pre-empted as nested ones.
void EmuCore::Impl::countHandlerRun(const Frame& f) {
  const std::uint64_t total = r.instructions - f.instructionsAtEntry;
  r.handlers[f.exception].instructions.add(total - f.nestedInstructions);
  if (!r.frames.empty()) {
    r.frames.back().nestedInstructions += total;
  }
}

std::optional<std::uint32_t> EmuCore::Impl::stackDepth() const {
  if (!uc || !bssEnd || r.stackTop == 0) {
    return std::nullopt;
  }
  const std::uint32_t first = (*bssEnd + 3U) & ~3U;
  if (first >= r.stackTop || !inRange(first, r.stackTop - first, chip::kSramBase, chip::kSramSize)) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> words((r.stackTop - first) / 4);
  if (uc_mem_read(uc.get(), first, words.data(), words.size() * 4) != UC_ERR_OK) {
    return std::nullopt;
  }
  const auto used = std::find_if(words.begin(), words.end(), [](std::uint32_t w) { return w != kPaint; });
  return static_cast<std::uint32_t>(words.end() - used) * 4U;
}

std::uint64_t EmuCore::instructions() const { return impl_->r.instructions; }
std::uint64_t EmuCore::emulatedInstructions() const { return impl_->r.emulated; }
Cycles EmuCore::cycles() const { return impl_->r.cycles; }
Cycles EmuCore::idleCycles() const { return impl_->r.idle; }
std::uint64_t EmuCore::exceptionsTaken() const { return impl_->r.exceptions; }
std::optional<std::uint32_t> EmuCore::stackDepth() const { return impl_->stackDepth(); }

std::vector<HandlerFigures> EmuCore::handlerFigures() const {
  std::vector<HandlerFigures> out;
  for (const auto& [exc, runs] : impl_->r.handlers) {
    const RunCounts& n = runs.instructions;
    out.push_back(HandlerFigures{exc, runs.name, n.runs(), n.min(), n.median(), n.max(), n.total()});
  }
  return out;
}

}  // namespace tw::board
