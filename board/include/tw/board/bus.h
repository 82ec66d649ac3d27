// The board's memory-mapped bus: device models behind address ranges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::board {

// A device model behind one address range. Widths are 8, 16 or 32 bits;
// `addr` is absolute.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t read(std::uint32_t addr, unsigned width) = 0;
  virtual void write(std::uint32_t addr, std::uint32_t value, unsigned width) = 0;
  // What `read` would return, leaving the device as it was: a debugger's
  // look clears no status, takes nothing out of a FIFO and reports no stray
  // access.
  virtual std::uint32_t peek(std::uint32_t addr, unsigned width) = 0;
  // The name of the register that holds `addr`, empty where none does.
  virtual std::string_view registerName(std::uint32_t /*addr*/) const { return {}; }
  // Where a read or a write of `width` bits at `addr` does nothing but call
  // `read` or `write` with the bits of `mask`, the bus calls them itself.
  // Both must stay where they are for the device's life.
  struct Whole {
    const std::function<std::uint32_t()>* read = nullptr;       // null: no such read
    const std::function<void(std::uint32_t)>* write = nullptr;  // null: no such write
    std::uint32_t mask = 0;
    unsigned width = 0;
  };
  virtual Whole wholeAt(std::uint32_t /*addr*/) const { return {}; }
};

// Told of every access the bus carries, with the value read or written
// (register coverage).
class BusObserver {
 public:
  virtual ~BusObserver() = default;
  virtual void accessed(std::uint32_t addr, unsigned width, bool write, std::uint32_t value) = 0;
};

// What an access outside every mapped range produced.
struct BusFault {
  std::uint32_t addr = 0;
  bool write = false;
  unsigned width = 0;
};

class EventBus;

class Bus {
 public:
  void map(std::uint32_t base, std::uint32_t size, Device& device, std::string name);

  // An access that hits no device is recorded as a fault (reads give 0) and
  // handed to the fault handler, if one is set.
  std::uint32_t read(std::uint32_t addr, unsigned width) {
    if (observer_ != nullptr) [[unlikely]] {
      const std::uint32_t v = readDirect(addr, width);
      tell(addr, width, false, v);
      return v;
    }
    return readDirect(addr, width);
  }
  void write(std::uint32_t addr, std::uint32_t value, unsigned width) {
    if (observer_ != nullptr) [[unlikely]] {
      tell(addr, width, true, value);
    }
    writeDirect(addr, value, width);
  }
  // Tells `observer` (null: no one) of every access from now on.
  void observe(BusObserver* observer) { observer_ = observer; }
  // The observer is told only what `events` finds fresh (EventBus::fresh).
  void tellFreshBy(const EventBus* events) { fresh_ = events; }

 private:
  void tell(std::uint32_t addr, unsigned width, bool write, std::uint32_t value);
  std::uint32_t readDirect(std::uint32_t addr, unsigned width) {
    // Every access of the firmware comes here: one it made before stays
    // inline.
    const CacheEntry& e = cache_[cacheIndex(addr)];
    if (e.device != nullptr && e.addr == addr) {
      if (e.whole.read != nullptr && e.whole.width == width) {
        return (*e.whole.read)() & e.whole.mask;
      }
      return e.device->read(addr, width);
    }
    return readUncached(addr, width);
  }
  void writeDirect(std::uint32_t addr, std::uint32_t value, unsigned width) {
    const CacheEntry& e = cache_[cacheIndex(addr)];
    if (e.device != nullptr && e.addr == addr) {
      if (e.whole.write != nullptr && e.whole.width == width) {
        (*e.whole.write)(value & e.whole.mask);
        return;
      }
      e.device->write(addr, value, width);
      return;
    }
    writeUncached(addr, value, width);
  }

 public:
  // A read without side effects and without a fault: empty where no device
  // answers.
  std::optional<std::uint32_t> peek(std::uint32_t addr, unsigned width);

  bool mapped(std::uint32_t addr) const { return find(addr) != nullptr; }
  // The register that holds `addr`, as its device names it ("CYREG_B1_UDB09_ST"),
  // for messages that say what the firmware touched; empty where no register
  // is, and outside every device.
  std::string_view registerName(std::uint32_t addr) const;

  using FaultHandler = void (*)(void* ctx, const BusFault&);
  void onFault(FaultHandler handler, void* ctx) {
    faultHandler_ = handler;
    faultCtx_ = ctx;
  }

 private:
  struct Range {
    std::uint32_t base;
    std::uint32_t size;
    Device* device;
    std::string name;
  };
  const Range* find(std::uint32_t addr) const;
  std::uint32_t readUncached(std::uint32_t addr, unsigned width);
  void writeUncached(std::uint32_t addr, std::uint32_t value, unsigned width);
  void fault(std::uint32_t addr, bool write, unsigned width);
  void index(std::uint32_t range);

  // Ranges by 256-byte page: every access looks up its device, so a page
  // table keeps that to two indexing steps and a short scan. The top level
  // covers the address space in 1 MiB blocks; only blocks with a device
  // have a table of their pages.
  static constexpr unsigned kPageBits = 8;
  static constexpr unsigned kBlockBits = 20;
  static constexpr std::uint32_t kPagesPerBlock = 1U << (kBlockBits - kPageBits);
  std::vector<Range> ranges_;
  std::vector<std::vector<std::uint32_t>> pageRanges_;  // range indices per mapped page
  // Per block: 0 for none, else 1 + the index of its page table.
  std::vector<std::uint32_t> blocks_ = std::vector<std::uint32_t>(std::size_t{1} << (32 - kBlockBits), 0);
  // Per page of a block: 0 for none, else 1 + the index into pageRanges_.
  std::vector<std::vector<std::uint32_t>> blockPages_;
  // Firmware touches a few dozen registers again and again: a small cache
  // by exact address, direct-mapped, answers most accesses with one load.
  struct CacheEntry {
    std::uint32_t addr = 0;
    const Range* range = nullptr;  // null: empty
    Device* device = nullptr;      // range->device, null when empty
    Device::Whole whole;           // device->wholeAt(addr)
  };
  static constexpr std::size_t kCacheSize = 256;
  // A multiplicative hash: folding the address's bytes together put the
  // status registers of the two serial blocks (0x40010094, 0x40011084),
  // which the firmware reads in turn, in one entry.
  static_assert(kCacheSize == 256);
  static std::size_t cacheIndex(std::uint32_t addr) { return (addr * 0x9E3779B1U) >> 24; }
  const Range* lookUp(std::uint32_t addr) const;
  mutable std::array<CacheEntry, kCacheSize> cache_{};
  mutable bool cacheUsed_ = false;  // an entry may be filled
  FaultHandler faultHandler_ = nullptr;
  void* faultCtx_ = nullptr;
  BusObserver* observer_ = nullptr;
  const EventBus* fresh_ = nullptr;
};

}  // namespace tw::board
