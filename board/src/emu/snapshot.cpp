// The emulated CPU's part of a board snapshot: the engine's registers (the
// system registers and the mode it caches with them), SRAM, and everything
// the core keeps of the run. Flash never changes and its decoded and
// translated blocks stay; code that ran from SRAM is decoded again.
#include "impl.h"

namespace tw::board {

using namespace emu;

struct EmuCore::Impl::SavedRun final : CoreState {
  const Impl* owner = nullptr;
  Context registers;
  std::vector<std::uint8_t> sram;
  Run run;
  LoopRun loop;
};

void EmuCore::Impl::saveState(std::unique_ptr<CoreState>& into) const {
  if (!uc || r.board == nullptr || pendingCycles != 0 || pausePending) {
    throw std::logic_error("emulated CPU: a run is saved while it is paused");
  }
  // Coverage counts what ran: a run that goes back would count it twice.
  if (cov) {
    throw std::logic_error("emulated CPU: a run that counts coverage cannot be saved");
  }
  auto* state = dynamic_cast<SavedRun*>(into.get());
  if (state == nullptr || state->owner != this) {
    into = std::make_unique<SavedRun>();
    state = static_cast<SavedRun*>(into.get());
    state->owner = this;
  }
  if (!state->registers) {
    uc_context* ctx = nullptr;
    check(uc_context_alloc(uc.get(), &ctx), "allocate a register context");
    state->registers.reset(ctx);
  }
  check(uc_context_save(uc.get(), state->registers.get()), "save the registers");
  state->sram.resize(chip::kSramSize);
  std::memcpy(state->sram.data(), hooks->sram.get(), chip::kSramSize);
  state->run = r;
  state->loop = loop;
}

void EmuCore::Impl::restoreState(const CoreState& saved) {
  const auto* state = dynamic_cast<const SavedRun*>(&saved);
  if (state == nullptr || state->owner != this || !uc) {
    throw std::logic_error("emulated CPU: a state restores the core that saved it");
  }
  check(uc_context_restore(uc.get(), state->registers.get()), "restore the registers");
  std::memcpy(hooks->sram.get(), state->sram.data(), chip::kSramSize);
  // The engine may hold translations of code in SRAM that the copy replaced.
  if (r.sramCode || state->run.sramCode) {
    uc_ctl_remove_cache(uc.get(), chip::kSramBase, std::uint64_t{chip::kSramBase} + chip::kSramSize);
  }
  Board* b = r.board;
  r = state->run;
  r.board = b;
  loop = state->loop;
  pausePending.reset();
  ++dbg.restores;
  dbg.bkptAt.reset();
  hookPc = kNoBlock;
  pendingCycles = 0;
  pendingInstructions = 0;
  hot = true;
  refreshBudget();
}

void EmuCore::saveState(std::unique_ptr<CoreState>& into) const { impl_->saveState(into); }
void EmuCore::restoreState(const CoreState& state) { impl_->restoreState(state); }

}  // namespace tw::board
