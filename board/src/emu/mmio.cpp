// The bridge from the emulated CPU to the board's bus: the peripheral window
// and the system control space are memory-mapped callbacks that hand each
// access to the bus at the right time, and tell the block hook when an
// access may have changed what it has to look at.
#include "impl.h"

namespace tw::board {

std::uint64_t EmuCore::Impl::mmioRead(uc_engine* /*uc*/, std::uint64_t offset, unsigned size, void* ctx) {
  auto* w = static_cast<MmioWindow*>(ctx);
  Impl* self = w->self;
  try {
    self->commit();
    const std::uint32_t addr = w->base + static_cast<std::uint32_t>(offset);
    const std::uint32_t v = self->board().bus().read(addr, 8 * size);
    self->traceAccess(addr, 8 * size, false, v);
    self->afterAccess();
    self->notePoll(addr, 8 * size, v);
    return v;
  } catch (...) {
    self->r.error = std::current_exception();
    self->stopEngine();
    return 0;
  }
}

void EmuCore::Impl::mmioWrite(uc_engine* /*uc*/, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* ctx) {
  auto* w = static_cast<MmioWindow*>(ctx);
  Impl* self = w->self;
  try {
    self->commit();
    const std::uint32_t addr = w->base + static_cast<std::uint32_t>(offset);
    Level& lv = self->level();
    ++lv.mmio;
    lv.poll.valid = false;
    self->traceAccess(addr, 8 * size, true, static_cast<std::uint32_t>(value));
    self->board().bus().write(addr, static_cast<std::uint32_t>(value), 8 * size);
    self->afterAccess();
  } catch (...) {
    self->r.error = std::current_exception();
    self->stopEngine();
  }
}

// A device access may schedule, raise an interrupt or stop the run: the
// blocks after it take the full path only if one of those happened.
void EmuCore::Impl::afterAccess() {
  if (board().stopRequested() || board().nvic().nextToTake(board().primask())) {
    hot = true;
    return;
  }
  refreshBudget();
}

}  // namespace tw::board
