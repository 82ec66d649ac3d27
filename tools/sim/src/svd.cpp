// The SVD file: the register tables of every device model, written in the
// order the format's schema gives each element's children.
#include "tw/sim/svd.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tw/board/chip.h"
#include "tw/board/hex.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

using board::Access;
using board::Field;
using board::Register;
using board::RegisterFile;

// The format's access element cannot express side effects. A register cleared by reading is plain
// read-only here and its clearing goes into readAction; those set or cleared by writing ones are
// read-write, with modifiedWrite giving the rest.
std::string_view svdAccess(Access a) {
  switch (a) {
    case Access::ReadOnly:
    case Access::ReadToClear:
      return "read-only";
    case Access::WriteOnly:
      return "write-only";
    case Access::ReadWrite:
    case Access::WriteOneToSet:
    case Access::WriteOneToClear:
      break;
  }
  return "read-write";
}

// The empty text for other kinds of access makes Writer::leaf drop the element.
std::string_view modifiedWrite(Access a) {
  return a == Access::WriteOneToSet ? "oneToSet" : a == Access::WriteOneToClear ? "oneToClear" : "";
}

// Writes indented elements straight to the stream. It keeps only the depth, not the open tags, so
// each open needs a close with the same tag, in the right order, from the caller.
class Writer {
 public:
  Writer(std::ostream& out, std::size_t depth) : out_(out), depth_(depth) {}
  void open(std::string_view tag) {
    indent();
    out_ << '<' << tag << ">\n";
    ++depth_;
  }
  void close(std::string_view tag) {
    --depth_;
    indent();
    out_ << "</" << tag << ">\n";
  }
  void leaf(std::string_view tag, std::string_view text) {
    // Empty text means no element at all, which lets callers pass optional values without testing
    // them.
    if (text.empty()) {
      return;
    }
    indent();
    out_ << '<' << tag << '>' << markupText(text) << "</" << tag << ">\n";
  }

 private:
  void indent() { out_ << std::string(std::size_t{2} * depth_, ' '); }
  std::ostream& out_;
  std::size_t depth_;
};

// A gap in a model's tables ends the export with an exception. What was written before it stays in
// the stream, so the output is then incomplete.
void need(bool ok, const RegisterFile& f, std::string_view what) {
  if (!ok) {
    throw std::logic_error("the SVD file needs " + std::string(what) + " of the model '" + f.name() + "'");
  }
}

void writeField(Writer& w, const Register& r, const Field& f) {
  // A field's own access wins; without one it takes its register's.
  const Access a = f.access.value_or(r.access);
  w.open("field");
  w.leaf("name", f.name);
  w.leaf("description", f.description);
  // Offset and width both come from the mask: 0x70 has four zero bits below it and three set,
  // giving offset 4 and width 3. The set bits must be adjacent for the width to be right.
  w.leaf("bitOffset", std::to_string(std::countr_zero(f.mask)));
  w.leaf("bitWidth", std::to_string(std::popcount(f.mask)));
  w.leaf("access", svdAccess(a));
  w.leaf("modifiedWriteValues", modifiedWrite(a));
  // Clearing on read takes precedence over takenByRead; a field with neither gets no readAction.
  w.leaf("readAction", a == Access::ReadToClear ? "clear" : f.takenByRead ? "modify" : "");
  w.close("field");
}

void writeRegister(Writer& w, RegisterFile& f, const Register& r, std::uint32_t base) {
  need(!r.description.empty(), f, "a description of " + std::string(r.name));
  const unsigned bits = 8 * r.bytes;
  const bool takes =
      std::any_of(r.fields.begin(), r.fields.end(), [](const Field& x) { return x.takenByRead; });
  // The value is what the model holds at this moment, so the board must still be in its reset
  // state when the file is written. A register that cannot be read is given as 0.
  const std::uint32_t reset = board::readable(r.access) ? f.peek(r.addr, bits) : 0U;
  w.open("register");
  w.leaf("name", r.name);
  w.leaf("description", r.description);
  w.leaf("addressOffset", board::hexDigits(r.addr - base, 1));
  w.leaf("size", std::to_string(bits));
  w.leaf("access", svdAccess(r.access));
  w.leaf("resetValue", board::hexDigits(reset, 2 * r.bytes));
  // A 32-bit register takes the constant because shifting a 32-bit value by 32 is undefined; 16
  // bits give 0xFFFF. Two hex digits per byte keep the width in step with the size.
  w.leaf("resetMask", board::hexDigits(bits >= 32 ? 0xFFFFFFFFU : (1U << bits) - 1U, 2 * r.bytes));
  w.leaf("modifiedWriteValues", modifiedWrite(r.access));
  w.leaf("readAction", r.access == Access::ReadToClear ? "clear" : takes ? "modify" : "");
  if (!r.fields.empty()) {
    std::vector<const Field*> fields;
    for (const Field& x : r.fields) {
      fields.push_back(&x);
    }
    // Fields that do not overlap sort by bit position when sorted by mask, 0x01 before 0xF0.
    // Sorting pointers leaves the model's own table as it is.
    std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) { return a->mask < b->mask; });
    w.open("fields");
    for (const Field* x : fields) {
      writeField(w, r, *x);
    }
    w.close("fields");
  }
  w.close("register");
}

// The checks come before the first tag, and the one on windows also makes front() below valid.
void writePeripheral(Writer& w, RegisterFile& f) {
  const board::DeviceInfo& info = f.info();
  need(!info.id.empty(), f, "a short name");
  need(!info.description.empty(), f, "a description");
  need(!f.windows().empty(), f, "a window");
  std::uint32_t base = f.windows().front().base;
  for (const board::chip::Window& win : f.windows()) {
    // The lowest window becomes the base whatever the order of the list, so no offset wraps below
    // zero. Windows at 0x1000 and 0x400 give base 0x400 and offsets 0xC00 and 0; register offsets
    // count from the same base.
    base = std::min(base, win.base);
  }
  w.open("peripheral");
  w.leaf("name", info.id);
  w.leaf("description", info.description);
  w.leaf("baseAddress", board::hexDigits(base, 8));
  for (const board::chip::Window& win : f.windows()) {
    w.open("addressBlock");
    w.leaf("offset", board::hexDigits(win.base - base, 1));
    w.leaf("size", board::hexDigits(win.size, 1));
    w.leaf("usage", "registers");
    w.close("addressBlock");
  }
  for (const board::Interrupt& irq : info.interrupts) {
    w.open("interrupt");
    w.leaf("name", irq.name);
    w.leaf("description", irq.description);
    w.leaf("value", std::to_string(irq.irq));
    w.close("interrupt");
  }
  std::vector<const Register*> regs;
  for (const Register& r : f.registers()) {
    regs.push_back(&r);
  }
  std::sort(regs.begin(), regs.end(), [](const Register* a, const Register* b) { return a->addr < b->addr; });
  w.open("registers");
  for (const Register* r : regs) {
    writeRegister(w, f, *r, base);
  }
  w.close("registers");
  w.close("peripheral");
}

}  // namespace

// Checks the processor's identity before writing anything, then the device's header, its cpu
// element and one peripheral for each register file, in the board's order.
void writeChipSvd(std::ostream& out, board::Board& board, std::string_view version) {
  const std::uint32_t cpuid = *board.bus().peek(board::chip::kCpuid, 32);
  constexpr std::uint32_t kCortexM3 = 0xC23;
  // Bits 4 to 15 of CPUID hold the part number: 0x412FC231 shifted right by four and masked gives
  // 0xC23.
  if (((cpuid >> 4) & 0xFFFU) != kCortexM3) {
    throw std::logic_error("the SVD file describes a Cortex-M3, and CPUID reads " +
                           board::hexDigits(cpuid, 8));
  }
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n";
  // The device element is opened and closed by hand, outside the Writer, so its children start at
  // depth 1.
  Writer w(out, 1);
  w.leaf("vendor", "Tarnwick");
  w.leaf("name", "Tarnwick");
  w.leaf("version", version);
  w.leaf("description",
         "The Cortex-M3 of the Tarnwick radio receiving node as its virtual board models it: the system "
         "control space and the blocks of the peripheral window that the firmware uses");
  w.open("cpu");
  w.leaf("name", "CM3");
  // The revision is in bits 20 to 23 and the patch in the lowest four: 0x412FC231 gives "r2p1".
  w.leaf("revision", "r" + std::to_string((cpuid >> 20) & 0xFU) + "p" + std::to_string(cpuid & 0xFU));
  w.leaf("endian", "little");
  w.leaf("mpuPresent", "false");
  w.leaf("fpuPresent", "false");
  w.leaf("nvicPrioBits", std::to_string(board::chip::kPriorityBits));
  w.leaf("vendorSystickConfig", "false");
  w.close("cpu");
  w.leaf("addressUnitBits", "8");
  w.leaf("width", "32");
  // From here to the reset mask are defaults for the whole device; writeRegister states its own
  // size, access, reset value and mask for every register.
  w.leaf("size", "32");
  w.leaf("access", "read-write");
  w.leaf("resetValue", "0x00000000");
  w.leaf("resetMask", "0xFFFFFFFF");
  w.open("peripherals");
  for (RegisterFile* f : board.registerFiles()) {
    writePeripheral(w, *f);
  }
  w.close("peripherals");
  out << "</device>\n";
}

}  // namespace tw::sim
