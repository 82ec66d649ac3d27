#include "tw/board/bus.h"

#include <stdexcept>

namespace tw::board {

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
  for (const Range& r : ranges_) {
    if (base < r.base + r.size && r.base < base + size) {
      throw std::logic_error("bus range of " + name + " overlaps " + r.name);
    }
  }
  ranges_.push_back(Range{base, size, &device, std::move(name)});
  last_ = nullptr;
}

const Bus::Range* Bus::find(std::uint32_t addr) const {
  if (last_ != nullptr && addr - last_->base < last_->size) {
    return last_;
  }
  for (const Range& r : ranges_) {
    if (addr - r.base < r.size) {
      last_ = &r;
      return &r;
    }
  }
  return nullptr;
}

void Bus::fault(std::uint32_t addr, bool write, unsigned width) {
  if (faultHandler_ != nullptr) {
    faultHandler_(faultCtx_, BusFault{addr, write, width});
  }
}

std::uint32_t Bus::read(std::uint32_t addr, unsigned width) {
  if (const Range* r = find(addr)) {
    return r->device->read(addr, width);
  }
  fault(addr, false, width);
  return 0;
}

void Bus::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (const Range* r = find(addr)) {
    r->device->write(addr, value, width);
    return;
  }
  fault(addr, true, width);
}

}  // namespace tw::board
