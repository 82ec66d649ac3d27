/*
 * Latches chosen edges on the pins of a port and requests one interrupt while any latch is set.
 * Pins report level changes to edge, which checks the pin's type register; reading the status
 * register empties the latches and so drops the request.
 */
#include "tw/board/periph_picu.h"

#include <iterator>
#include <vector>

#include "tw/board/chip.h"

namespace tw::board {

namespace {
constexpr std::string_view kTypeNames[] = {
    "CYREG_PICU15_INTTYPE0", "CYREG_PICU15_INTTYPE1", "CYREG_PICU15_INTTYPE2", "CYREG_PICU15_INTTYPE3",
    "CYREG_PICU15_INTTYPE4", "CYREG_PICU15_INTTYPE5", "CYREG_PICU15_INTTYPE6", "CYREG_PICU15_INTTYPE7",
};
// The constructor indexes the names by pin, so their number must match kPins.
static_assert(std::size(kTypeNames) == Picu::kPins);
}  // namespace

Picu::Picu(Nvic& nvic, unsigned irq)
    : RegisterFile("pin interrupts of port 15", {chip::kPicu15Window}), nvic_(nvic), irq_(irq) {
  describe({"PICU15",
            "the pin interrupt unit of port 15, which watches ExIsr on P15[2]",
            {{"PICU15", irq, "an edge latched on a pin of port 15"}}});
  std::vector<Register> regs;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    regs.push_back(Register{
        kTypeNames[pin], chip::picu15IntType(pin), 1, Access::ReadWrite, [this, pin] { return types_[pin]; },
        [this, pin](std::uint32_t v) {
          // Affects later edges only; an edge already latched stays until the status is read.
          types_[pin] = static_cast<std::uint8_t>(v);
        }}.about("interrupt type of a pin of port 15: the edges it latches",
                 {{"RISING", kRising, "a rising edge is latched"},
                  {"FALLING", kFalling, "a falling edge is latched"}}));
  }
  // Reading the status acknowledges every edge it reports.
  regs.push_back(Register{
      "CYREG_PICU15_INTSTAT",
      chip::kPicu15Status,
      1,
      Access::ReadToClear,
      [this] {
        // The value is copied before the latches are cleared, and the interrupt line falls before
        // the read returns. An edge that comes afterwards is latched anew.
        const std::uint8_t v = latched_;
        latched_ = 0;
        updateRequest();
        return std::uint32_t{v};
      },
      {},
      [this] {
        return std::uint32_t{latched_};
      }}.about("latched edges of port 15, bit n for pin n; a read returns and clears them",
               {{"PINS", 0xFFU, "bit n: an edge was latched on pin n"}}));
  declare(std::move(regs));
}

// The listener keeps this object's address, so the unit must outlive the pin's calls to it.
void Picu::connect(Pin& pin, unsigned bit) {
  pin.listen([this, bit](bool level, Cycles /*t*/) { edge(bit, level); });
}

void Picu::edge(unsigned bit, bool level) {
  // level is the state after the change, so true means a rising edge. A rise on pin 2 with kRising
  // set latches 0x04; with only kFalling set it is ignored.
  const std::uint8_t wanted = level ? kRising : kFalling;
  if ((types_.at(bit) & wanted) != 0) {
    latched_ = static_cast<std::uint8_t>(latched_ | (1U << bit));
    updateRequest();
  }
}

// All pins share one level request, which stays up until every latch is clear.
void Picu::updateRequest() { nvic_.setLine(irq_, latched_ != 0); }

}  // namespace tw::board
