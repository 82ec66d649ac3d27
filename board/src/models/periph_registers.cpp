/*
 * Gives device models a table of registers and turns bus accesses of any width and alignment into
 * calls of the registers' callbacks. A model names its windows, calls declare once, which checks
 * the list and fills the address index, and is then mapped on the bus. read and write take a short
 * path for one whole register; other accesses are split by register in eachPart. Bytes that no
 * register accepts go to the stray handler.
 */
#include "tw/board/periph_registers.h"

#include <algorithm>
#include <stdexcept>

namespace tw::board {

namespace {

// Four bytes are handled apart because shifting a 32-bit value by 32 is undefined; 2 bytes give
// 0xFFFF.
constexpr std::uint32_t byteMask(unsigned bytes) {
  return bytes >= 4 ? 0xFFFFFFFFU : (1U << (8 * bytes)) - 1;
}

}  // namespace

RegisterFile::RegisterFile(std::string name, std::initializer_list<chip::Window> windows)
    : name_(std::move(name)), windows_(windows) {
  // Every access looks its register up: where the windows lie close
  // together, one table over all of them (gaps -1) does it with a single
  // index; otherwise each window has its own.
  std::uint64_t lo = windows_.empty() ? 0 : windows_.front().base;
  // The bounds have 64 bits so that a window reaching the top of the address space, whose end is
  // 0x100000000, does not wrap to 0.
  std::uint64_t hi = lo;
  for (const chip::Window& w : windows_) {
    lo = std::min<std::uint64_t>(lo, w.base);
    hi = std::max<std::uint64_t>(hi, std::uint64_t{w.base} + w.size);
  }
  if (!windows_.empty() && hi - lo <= kMaxSpan) {
    const chip::Window span{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - lo)};
    // One slot per byte address, holding the register's place in regs_, or -1 where there is none.
    index_.push_back(Index{span, std::vector<std::int16_t>(span.size, -1)});
  } else {
    for (const chip::Window& w : windows_) {
      index_.push_back(Index{w, std::vector<std::int16_t>(w.size, -1)});
    }
  }
}

void RegisterFile::declare(std::vector<Register> regs) {
  // The bus keeps pointers to the registers' callbacks.
  if (!regs_.empty()) {
    throw std::logic_error(name_ + ": registers declared twice");
  }
  regs_ = std::move(regs);
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    const Register& r = regs_[i];
    // Built only for a message: made for every register, it was a good part of a run's set-up.
    const auto what = [&] { return name_ + ": register " + std::string(r.name); };
    if (r.bytes != 1 && r.bytes != 2 && r.bytes != 4) {
      throw std::logic_error(what() + " is neither 1, 2 nor 4 bytes wide");
    }
    // Once this holds, the access paths need only test the access kind before they call read or
    // write; they never meet an empty callback.
    if (static_cast<bool>(r.read) != readable(r.access) || static_cast<bool>(r.write) != writable(r.access)) {
      throw std::logic_error(what() + " has callbacks its access does not match");
    }
    // peek falls back on read where no peek is given, and here that would clear the register.
    if (r.access == Access::ReadToClear && !r.peek) {
      throw std::logic_error(what() + " clears when read and has no peek");
    }
    std::uint32_t taken = 0;
    for (const Field& f : r.fields) {
      // Negation in two's complement leaves the lowest set bit: 0x0C gives 0x04.
      const std::uint32_t low = f.mask & (~f.mask + 1U);  // its lowest bit
      // Adding the lowest bit to an unbroken run carries past its top: 0x0C + 0x04 = 0x10 shares
      // no bit with 0x0C. With a gap a bit survives: 0x0A + 0x02 = 0x0C still shares 0x08, so the
      // mask is refused. A run up to bit 31 wraps to 0 and passes.
      if (f.mask == 0 || (f.mask & ~byteMask(r.bytes)) != 0 || ((f.mask + low) & f.mask) != 0) {
        throw std::logic_error(what() + ": field " + std::string(f.name) +
                               " is not a run of the register's bits");
      }
      if ((f.mask & taken) != 0) {
        throw std::logic_error(what() + ": field " + std::string(f.name) + " overlaps another");
      }
      taken |= f.mask;
    }
    const chip::Window place{r.addr, r.bytes};
    // Checked against the windows themselves, since the single table also covers the gaps between
    // them. It also guarantees that the search for a table below finds one.
    if (std::none_of(windows_.begin(), windows_.end(),
                     [&](const chip::Window& w) { return place.within(w); })) {
      throw std::logic_error(what() + " lies in no window of the model");
    }
    // The table that holds the register's window holds the register.
    Index& x =
        *std::find_if(index_.begin(), index_.end(), [&](const Index& t) { return place.within(t.window); });
    // Every byte of the register gets its number, so an access that starts in its middle finds it
    // too. A slot already filled means that two registers overlap.
    for (unsigned b = 0; b < r.bytes; ++b) {
      std::int16_t& slot = x.reg[r.addr + b - x.window.base];
      if (slot >= 0) {
        throw std::logic_error(what() + " overlaps " +
                               std::string(regs_[static_cast<std::size_t>(slot)].name));
      }
      slot = static_cast<std::int16_t>(i);
    }
  }
}

// A gap inside a table and an address outside all of them both give -1.
int RegisterFile::indexOf(std::uint32_t addr) const {
  for (const Index& x : index_) {
    if (x.window.holds(addr)) {
      return x.reg[addr - x.window.base];
    }
  }
  return -1;
}

const Register* RegisterFile::registerAt(std::uint32_t addr) const {
  const int i = indexOf(addr);
  return i < 0 ? nullptr : &regs_[static_cast<std::size_t>(i)];
}

std::string_view RegisterFile::registerName(std::uint32_t addr) const {
  const Register* r = registerAt(addr);
  return r == nullptr ? std::string_view{} : r->name;
}

// Answers only for a register's first byte; any other address gets an empty result. A direction
// the register does not allow has a null callback. The pointers lead into regs_, which is why the
// registers may not be replaced.
Device::Whole RegisterFile::wholeAt(std::uint32_t addr) const {
  const Register* r = registerAt(addr);
  if (r == nullptr || r->addr != addr) {
    return {};
  }
  return {readable(r->access) ? &r->read : nullptr, writable(r->access) ? &r->write : nullptr,
          byteMask(r->bytes), 8 * r->bytes};
}

// Maps each window and not the joined span, so the gaps stay free for other devices, as Nvic needs
// for SysTick and the SCB.
void RegisterFile::mapOn(Bus& bus) {
  for (const chip::Window& w : windows_) {
    bus.map(w.base, w.size, *this, name_);
  }
}

std::uint32_t RegisterFile::read(std::uint32_t addr, unsigned width) {
  // Most accesses are one whole register.
  if (const int i = indexOf(addr); i >= 0) {
    const Register& r = regs_[static_cast<std::size_t>(i)];
    // width counts bits and r.bytes counts bytes, hence the 8. An access the register does not
    // allow also goes on to the slow path, which reports it.
    if (r.addr == addr && 8 * r.bytes == width && readable(r.access)) {
      return r.read() & byteMask(r.bytes);
    }
  }
  return readBytes(addr, width);
}

void RegisterFile::write(std::uint32_t addr, std::uint32_t value, unsigned width) {
  if (const int i = indexOf(addr); i >= 0) {
    const Register& r = regs_[static_cast<std::size_t>(i)];
    if (r.addr == addr && 8 * r.bytes == width && writable(r.access)) {
      r.write(value & byteMask(r.bytes));
      return;
    }
  }
  writeBytes(addr, value, width);
}

// Looks without side effects and without a stray report: gaps and registers that cannot be read
// give zero bytes.
std::uint32_t RegisterFile::peek(std::uint32_t addr, unsigned width) {
  const unsigned n = width / 8;
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n;) {
    const int i = indexOf(addr + k);
    if (i < 0) {
      ++k;
      continue;
    }
    const Register& r = regs_[static_cast<std::size_t>(i)];
    const unsigned lo = addr + k - r.addr;
    const unsigned take = std::min(r.bytes - lo, n - k);
    if (readable(r.access)) {
      // Falling back on read is acceptable because declare insists on a peek for registers that
      // clear when read.
      const std::uint32_t whole = r.peek ? r.peek() : r.read();
      v |= ((whole >> (8 * lo)) & byteMask(take)) << (8 * k);
    }
    k += take;
  }
  return v;
}

// An access of part of a register, of several, or of bytes none holds: each
// register it touches takes its own bytes, once. `part(r, k, lo, take)` is
// given the access's byte k, which is byte lo of r, for `take` bytes; it says
// whether r took them. The result: whether any byte fell where no register
// is, and the register that refused, if one did.
template <class Part>
std::pair<bool, const Register*> RegisterFile::eachPart(std::uint32_t addr, unsigned n, const Part& part) {
  bool unnamed = false;
  const Register* refused = nullptr;
  for (unsigned k = 0; k < n;) {
    const int i = indexOf(addr + k);
    if (i < 0) {
      unnamed = true;
      ++k;
      continue;
    }
    const Register& r = regs_[static_cast<std::size_t>(i)];
    const unsigned lo = addr + k - r.addr;
    // Takes what is left of the register or of the access, whichever is less. Four bytes starting
    // at the last byte of a 2-byte register give lo = 1 and take = 1; the next piece starts at k =
    // 1.
    const unsigned take = std::min(r.bytes - lo, n - k);
    if (!part(r, k, lo, take)) {
      // A refusal does not stop the walk: the other registers still get their bytes. If several
      // refuse, the last one is named.
      refused = &r;
    }
    k += take;
  }
  return {unnamed, refused};
}

std::uint32_t RegisterFile::readBytes(std::uint32_t addr, unsigned width) {
  std::uint32_t v = 0;
  const auto [unnamed, refused] =
      eachPart(addr, width / 8, [&v](const Register& r, unsigned k, unsigned lo, unsigned take) {
        if (!readable(r.access)) {
          return false;
        }
        // Moves the register's bytes down to bit 0, then up to their place in the access. Two
        // 1-byte registers holding 0x12 and 0x34, read as 16 bits, give 0x3412.
        v |= ((r.read() >> (8 * lo)) & byteMask(take)) << (8 * k);
        return true;
      });
  if (unnamed || refused != nullptr) {
    report(addr, width, false, v, refused);
  }
  return v;
}

void RegisterFile::writeBytes(std::uint32_t addr, std::uint32_t value, unsigned width) {
  const auto [unnamed, refused] =
      eachPart(addr, width / 8, [value](const Register& r, unsigned k, unsigned lo, unsigned take) {
        if (!writable(r.access)) {
          return false;
        }
        // The reverse of the read: 0xAB written to the second byte of a 2-byte register has k = 0
        // and lo = 1, and becomes 0xAB00.
        std::uint32_t whole = ((value >> (8 * k)) & byteMask(take)) << (8 * lo);
        // Only plain read-write registers have their other bytes filled in from a read: 0x1234
        // becomes 0xAB34. In a write-one-to-clear register the bits read back would count as ones
        // written and clear bits nobody addressed, so there the rest stays 0.
        if (take < r.bytes && r.access == Access::ReadWrite) {
          whole |= r.read() & byteMask(r.bytes) & ~(byteMask(take) << (8 * lo));
        }
        r.write(whole);
        return true;
      });
  if (unnamed || refused != nullptr) {
    report(addr, width, true, value & byteMask(width / 8), refused);
  }
}

// Without a handler strays pass silently. The register is named only if one refused; otherwise the
// access touched bytes that belong to no register.
void RegisterFile::report(std::uint32_t addr, unsigned width, bool write, std::uint32_t value,
                          const Register* refused) {
  if (!stray_) {
    return;
  }
  ev::StrayAccess s{name_, addr, width, write, value, std::nullopt};
  if (refused != nullptr) {
    s.reg = std::string(refused->name);
  }
  stray_(s);
}

}  // namespace tw::board
