#include "tw/board/bus.h"

#include <algorithm>
#include <stdexcept>

#include "tw/board/events.h"

namespace tw::board {

void Bus::tell(std::uint32_t addr, unsigned width, bool write, std::uint32_t value) {
  if (fresh_ == nullptr || fresh_->fresh()) {
    observer_->accessed(addr, width, write, value);
  }
}

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
  for (const Range& r : ranges_) {
    if (base < r.base + r.size && r.base < base + size) {
      throw std::logic_error("bus range of " + name + " overlaps " + r.name);
    }
  }
  ranges_.push_back(Range{base, size, &device, std::move(name)});
  index(static_cast<std::uint32_t>(ranges_.size() - 1));
}

// Adds one range to the page table; ranges are added in the order they
// were mapped, which is the order a page's list keeps.
void Bus::index(std::uint32_t i) {
  const Range& r = ranges_[i];
  const std::uint64_t last = (std::uint64_t{r.base} + r.size - 1) >> kPageBits;
  for (std::uint64_t p = r.base >> kPageBits; p <= last; ++p) {
    const auto page = static_cast<std::uint32_t>(p);
    std::uint32_t& block = blocks_[page / kPagesPerBlock];
    if (block == 0) {
      blockPages_.emplace_back(kPagesPerBlock, 0U);
      block = static_cast<std::uint32_t>(blockPages_.size());
    }
    std::uint32_t& slot = blockPages_[block - 1][page % kPagesPerBlock];
    if (slot == 0) {
      pageRanges_.emplace_back();
      slot = static_cast<std::uint32_t>(pageRanges_.size());
    }
    pageRanges_[slot - 1].push_back(i);
  }
  // A board maps its devices before any access: clearing the whole cache
  // after each one wrote some 90 KB per board. Once used, it must be
  // cleared: its entries point into ranges_, which may just have moved.
  if (cacheUsed_) {
    cache_.fill(CacheEntry{});
    cacheUsed_ = false;
  }
}

const Bus::Range* Bus::find(std::uint32_t addr) const {
  CacheEntry& e = cache_[cacheIndex(addr)];
  if (e.range != nullptr && e.addr == addr) {
    return e.range;
  }
  const Range* r = lookUp(addr);
  if (r != nullptr) {
    e = CacheEntry{addr, r, r->device, r->device->wholeAt(addr)};
    cacheUsed_ = true;
  }
  return r;
}

const Bus::Range* Bus::lookUp(std::uint32_t addr) const {
  const std::uint32_t block = blocks_[addr >> kBlockBits];
  if (block == 0) {
    return nullptr;
  }
  const std::uint32_t page = blockPages_[block - 1][(addr >> kPageBits) % kPagesPerBlock];
  if (page == 0) {
    return nullptr;
  }
  for (const std::uint32_t i : pageRanges_[page - 1]) {
    const Range& r = ranges_[i];
    if (addr - r.base < r.size) {
      return &r;
    }
  }
  return nullptr;
}

std::string_view Bus::registerName(std::uint32_t addr) const {
  const Range* r = find(addr);
  return r == nullptr ? std::string_view{} : r->device->registerName(addr);
}

void Bus::fault(std::uint32_t addr, bool write, unsigned width) {
  if (faultHandler_ != nullptr) {
    faultHandler_(faultCtx_, BusFault{addr, write, width});
  }
}

std::uint32_t Bus::readUncached(std::uint32_t addr, unsigned width) {
  if (const Range* r = find(addr)) {
    return r->device->read(addr, width);
  }
  fault(addr, false, width);
  return 0;
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t addr, unsigned width) {
  if (const Range* r = find(addr)) {
    return r->device->peek(addr, width);
  }
  return std::nullopt;
}

void Bus::writeUncached(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (const Range* r = find(addr)) {
    r->device->write(addr, value, width);
    return;
  }
  fault(addr, true, width);
}

}  // namespace tw::board
