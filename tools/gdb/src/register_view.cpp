// `monitor reg`: names are looked up on the session's thread, values read on the halted core.
#include "tw/gdb/register_view.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "tw/board/board.h"
#include "tw/board/hex.h"

namespace tw::gdb {

namespace {

using board::Field;
using board::Register;
using board::RegisterFile;

// Ignores case, so users can type names either way. Sizes are compared first, since std::equal
// would otherwise read past a shorter `b`. The casts matter because std::tolower is undefined for
// negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Masks the field out and shifts it down by the mask's lowest set bit: mask 0x0F00 on 0x1A34
// leaves 0x0A00, shifted by 8 to 0xA. The mask needs at least one bit set, as shifting by 32 is
// undefined.
std::uint32_t fieldValue(const Field& f, std::uint32_t v) { return (v & f.mask) >> std::countr_zero(f.mask); }

// A field's value: 0 or 1 for a bit, hex for more.
std::string fieldText(const Field& f, std::uint32_t v) {
  const std::uint32_t x = fieldValue(f, v);
  return std::popcount(f.mask) == 1 ? std::to_string(x) : board::hexDigits(x, 1);
}

// Names the span from the lowest to the highest set bit: mask 0x0F00 gives lo 8 and hi 31 - 20 =
// 11, so "bits 11:8". A mask with gaps would be shown as the whole span.
std::string bitsText(const Field& f) {
  const int lo = std::countr_zero(f.mask);
  const int hi = 31 - std::countl_zero(f.mask);
  return lo == hi ? "bit " + std::to_string(lo) : "bits " + std::to_string(hi) + ":" + std::to_string(lo);
}

// The pointers refer into `r.fields`, so the register must outlive the result. Comparing masks as
// numbers puts fields that do not overlap in ascending bit order.
std::vector<const Field*> byBit(const Register& r) {
  std::vector<const Field*> fields;
  for (const Field& f : r.fields) {
    fields.push_back(&f);
  }
  std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) { return a->mask < b->mask; });
  return fields;
}

std::vector<const Register*> byAddress(const RegisterFile& f) {
  std::vector<const Register*> regs;
  for (const Register& r : f.registers()) {
    regs.push_back(&r);
  }
  std::sort(regs.begin(), regs.end(), [](const Register* a, const Register* b) { return a->addr < b->addr; });
  return regs;
}

std::string deviceLine(const RegisterFile& f) {
  return std::string(f.info().id) + ": " + std::string(f.info().description) + '\n';
}

}  // namespace

// `files_` is filled from `board_`, so `board_` must stay declared first in the class: members are
// initialised in declaration order.
RegisterView::RegisterView() : board_(std::make_unique<board::Board>()), files_(board_->registerFiles()) {}

// Defined here, where board.h is included, because destroying the unique_ptr needs the complete
// Board type.
RegisterView::~RegisterView() = default;

// Fills either `devices` or the pair `device` and `reg`; show() tells them apart by `reg`. Devices
// are tried first, so a device hides a register of the same name.
RegisterView::Selection RegisterView::select(std::string_view what) const {
  Selection s;
  if (what.empty()) {
    s.devices.assign(files_.begin(), files_.end());
    return s;
  }
  for (const RegisterFile* f : files_) {
    if (sameName(f->info().id, what)) {
      s.devices.push_back(f);
      return s;
    }
  }
  for (const RegisterFile* f : files_) {
    for (const Register& r : f->registers()) {
      // The first match wins: a register name found in two devices resolves to the one earlier in
      // `files_`.
      if (sameName(r.name, what)) {
        s.device = f;
        s.reg = &r;
        return s;
      }
    }
  }
  std::string ids;
  for (const RegisterFile* f : files_) {
    ids += (ids.empty() ? "" : ", ") + std::string(f->info().id);
  }
  // The exception type matters: Session::query prints the text of an invalid_argument leaving the
  // monitor command, but turns other exceptions into a bare E04.
  throw std::invalid_argument("monitor reg: no device or register is named '" + std::string(what) +
                              "'; the devices are " + ids + ", and monitor reg DEVICE lists its registers");
}

std::string RegisterView::show(const Selection& selection, const Peek& peek) const {
  std::string out;
  if (selection.reg != nullptr) {
    const Register& r = *selection.reg;
    // Two hex digits a byte: a 2-byte register prints 4 digits and "16 bits".
    const unsigned digits = 2 * r.bytes;
    out += std::string(r.name) + " (" + board::hexDigits(r.addr, 8) + ", " + std::to_string(8 * r.bytes) +
           " bits, " + std::string(board::accessName(r.access)) + "): " + std::string(r.description) + '\n';
    // Stays empty for a write-only register or a failed peek; the fields are then still described,
    // just without values.
    std::optional<std::uint32_t> v;
    if (board::readable(r.access)) {
      v = peek(r.addr, r.bytes);
      out += v ? "  = " + board::hexDigits(*v, digits) + '\n' : "  cannot be read\n";
    } else {
      out += "  write-only: it reads as nothing\n";
    }
    std::size_t width = 0;
    for (const Field& f : r.fields) {
      width = std::max(width, f.name.size());
    }
    for (const Field* f : byBit(r)) {
      // The longest text, such as "bits 31:24", has 10 characters, which sets the column width and
      // fits the buffer.
      char bits[16];
      std::snprintf(bits, sizeof bits, "%-10s", bitsText(*f).c_str());
      out += "  " + std::string(bits) + " " + std::string(f->name) + std::string(width - f->name.size(), ' ');
      out += v ? "  " + fieldText(*f, *v) : std::string();
      out += "  " + std::string(f->description);
      if (f->access && *f->access != r.access) {
        out += " (" + std::string(board::accessName(*f->access)) + ")";
      }
      if (f->takenByRead) {
        out += " (a read takes it; this look does not)";
      }
      out += '\n';
    }
    out += "in " + deviceLine(*selection.device);
    return out;
  }
  for (const RegisterFile* f : selection.devices) {
    out += deviceLine(*f);
    const std::vector<const Register*> regs = byAddress(*f);
    std::size_t width = 0;
    for (const Register* r : regs) {
      width = std::max(width, r->name.size());
    }
    for (const Register* r : regs) {
      out += "  " + std::string(r->name) + std::string(width - r->name.size(), ' ') + "  " +
             board::hexDigits(r->addr, 8);
      // Tested before the peek, so a write-only register is never read.
      if (!board::readable(r->access)) {
        out += "  write-only\n";
        continue;
      }
      const std::optional<std::uint32_t> v = peek(r->addr, r->bytes);
      if (!v) {
        out += "  cannot be read\n";
        continue;
      }
      out += "  " + board::hexDigits(*v, 2 * r->bytes);
      for (const Field* x : byBit(*r)) {
        out += " " + std::string(x->name) + "=" + fieldText(*x, *v);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace tw::gdb
