#include "tw/board/bus.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tw::board {

void Bus::map(std::uint32_t base, std::uint32_t size, Device& device, std::string name) {
  for (const Range& r : ranges_) {
    if (base < r.base + r.size && r.base < base + size) {
      throw std::logic_error("bus range of " + name + " overlaps " + r.name);
    }
  }
  ranges_.push_back(Range{base, size, &device, std::move(name)});
  reindex();
}

void Bus::reindex() {
  std::map<std::uint32_t, std::vector<std::uint32_t>> pages;
  for (std::uint32_t i = 0; i < ranges_.size(); ++i) {
    const Range& r = ranges_[i];
    const std::uint64_t last = (std::uint64_t{r.base} + r.size - 1) >> kPageBits;
    for (std::uint64_t p = r.base >> kPageBits; p <= last; ++p) {
      pages[static_cast<std::uint32_t>(p)].push_back(i);
    }
  }
  pageKeys_.clear();
  pageRanges_.clear();
  for (auto& [page, list] : pages) {
    pageKeys_.push_back(page);
    pageRanges_.push_back(std::move(list));
  }
  lastPage_ = 0xFFFFFFFFU;
  lastList_ = nullptr;
}

const Bus::Range* Bus::find(std::uint32_t addr) const {
  const std::uint32_t page = addr >> kPageBits;
  if (page != lastPage_) {
    const auto it = std::lower_bound(pageKeys_.begin(), pageKeys_.end(), page);
    lastPage_ = page;
    lastList_ = (it != pageKeys_.end() && *it == page)
                    ? &pageRanges_[static_cast<std::size_t>(it - pageKeys_.begin())]
                    : nullptr;
  }
  if (lastList_ != nullptr) {
    for (const std::uint32_t i : *lastList_) {
      const Range& r = ranges_[i];
      if (addr - r.base < r.size) {
        return &r;
      }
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
