// The SVD file the build writes, read back with libxml2 and held against the
// board's register tables both ways: every model, window, interrupt,
// register and field of the tables is in the file as the tables have it,
// and the file holds nothing the tables do not. Its shape is held to what
// the format's readers expect: children in the schema's order, names that
// are identifiers, registers inside their peripheral's address blocks.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tw/board/board.h"
#include "tw/board/chip.h"

namespace {

using tw::board::Access;
using tw::board::Board;
using tw::board::Field;
using tw::board::Register;
using tw::board::RegisterFile;

// Lets the unique_ptr release the whole tree through xmlFreeDoc. The node pointers used in these
// tests point into that tree and own nothing, so they are valid only while the Doc lives.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

std::string nameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Keeps element nodes only. The parser leaves the line breaks and indentation between tags in the
// tree as text nodes, and comments as nodes too, which the order check would otherwise take for
// children of an unknown name.
std::vector<const xmlNode*> children(const xmlNode* n) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.push_back(c);
    }
  }
  return out;
}

// Looks at direct children only, in document order, so asking a peripheral for "name" does not
// also return the names of its registers.
std::vector<const xmlNode*> children(const xmlNode* n, const std::string& tag) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* c : children(n)) {
    if (nameOf(c) == tag) {
      out.push_back(c);
    }
  }
  return out;
}

// Gives a value only when there is exactly one such child. None and several both give nullopt,
// while a single empty element gives an empty string, so testing the result for presence is a test
// for "exactly one".
std::optional<std::string> text(const xmlNode* n, const std::string& tag) {
  const std::vector<const xmlNode*> c = children(n, tag);
  if (c.size() != 1) {
    return std::nullopt;
  }
  // xmlNodeGetContent returns a newly allocated string that the caller must free, so it is copied
  // into `s` before the xmlFree.
  xmlChar* t = xmlNodeGetContent(c.front());
  std::string s = t == nullptr ? std::string() : reinterpret_cast<const char*>(t);
  xmlFree(t);
  return s;
}

// A missing, a repeated and an empty element all read as "". The access comparisons rely on this:
// an element that is to be left out is expected as an empty string.
std::string textOr(const xmlNode* n, const std::string& tag) { return text(n, tag).value_or(""); }

// A missing number is a non-fatal failure and counts as 0, so the calling test goes on to its
// other checks. Base 0 lets the prefix choose the radix: "0x20" is 32, "32" is 32, and a leading
// zero means octal, so "010" is 8. Text that does not start with a number makes stoull throw,
// which ends the test as failed.
std::uint64_t number(const xmlNode* n, const std::string& tag) {
  const std::string s = textOr(n, tag);
  EXPECT_FALSE(s.empty()) << "no " << tag << " in " << nameOf(n);
  return s.empty() ? 0 : std::stoull(s, nullptr, 0);
}

// The children each element may have, in the order the format's schema
// puts them.
const std::map<std::string, std::vector<std::string>>& schemaOrder() {
  // Built once and returned by reference, so the find() and end() iterators that checkOrder takes
  // from separate calls belong to the same map. An element without an entry here counts as a leaf:
  // a cluster, for instance, is accepted under registers but not looked into.
  static const std::map<std::string, std::vector<std::string>> order = {
      {"device",
       {"vendor", "vendorID", "name", "series", "version", "description", "licenseText", "cpu",
        "headerSystemFilename", "headerDefinitionsPrefix", "addressUnitBits", "width", "size", "access",
        "protection", "resetValue", "resetMask", "peripherals", "vendorExtensions"}},
      {"cpu",
       {"name", "revision", "endian", "mpuPresent", "fpuPresent", "fpuDP", "icachePresent", "dcachePresent",
        "itcmPresent", "dtcmPresent", "vtorPresent", "nvicPrioBits", "vendorSystickConfig",
        "deviceNumInterrupts", "sauNumRegions"}},
      {"peripherals", {"peripheral"}},
      {"peripheral",
       {"name", "version", "description", "alternatePeripheral", "groupName", "prependToName", "appendToName",
        "headerStructName", "disableCondition", "baseAddress", "size", "access", "protection", "resetValue",
        "resetMask", "addressBlock", "interrupt", "registers"}},
      {"addressBlock", {"offset", "size", "usage", "protection"}},
      {"interrupt", {"name", "description", "value"}},
      {"registers", {"cluster", "register"}},
      {"register",
       {"name", "displayName", "description", "alternateGroup", "alternateRegister", "addressOffset", "size",
        "access", "protection", "resetValue", "resetMask", "dataType", "modifiedWriteValues",
        "writeConstraint", "readAction", "fields"}},
      {"fields", {"field"}},
      {"field",
       {"name", "description", "bitOffset", "bitWidth", "access", "modifiedWriteValues", "writeConstraint",
        "readAction", "enumeratedValues"}},
  };
  return order;
}

// Walks the tree depth first and compares each child's position in the schema's list with that of
// the child before it. `where` is the path down to this element, used only in failure messages.
void checkOrder(const xmlNode* n, const std::string& where) {
  const auto it = schemaOrder().find(nameOf(n));
  if (it == schemaOrder().end()) {
    return;  // a leaf
  }
  const std::vector<std::string>& allowed = it->second;
  std::size_t at = 0;
  for (const xmlNode* c : children(n)) {
    const auto pos = std::find(allowed.begin(), allowed.end(), nameOf(c));
    // Returns from this call only: the remaining children of this element go unchecked, but the
    // caller's loop carries on with the next sibling.
    ASSERT_NE(pos, allowed.end()) << where << ": <" << nameOf(c) << "> is no child of <" << nameOf(n) << ">";
    const auto k = static_cast<std::size_t>(pos - allowed.begin());
    // Equal positions pass, because elements such as register repeat. In a field, name, bitOffset,
    // bitWidth gives 0, 2, 3 and passes; a description after bitOffset gives 1 after 2 and fails.
    EXPECT_GE(k, at) << where << ": <" << nameOf(c) << "> comes after what follows it in the schema";
    // Moves on even after a failure, so the next child is compared with its direct neighbour and
    // one misplaced element does not make the rest fail as well.
    at = k;
    // Adds the child's own name to the path where it has a single one, giving steps like
    // "/register[NAME]" that tell repeated elements apart.
    checkOrder(c, where + "/" + nameOf(c) + (text(c, "name") ? "[" + textOr(c, "name") + "]" : ""));
  }
}

// The whole string has to match, and the first character class needs one character, so an empty
// name is no identifier.
bool isIdentifier(const std::string& s) {
  static const std::regex kId("[_A-Za-z][_A-Za-z0-9]*");
  return std::regex_match(s, kId);
}

// What a reader of the file must take each kind of access for.
struct SvdAccess {
  std::string access;
  std::string modifiedWrite;  // empty: the element is left out
  std::string readAction;
};

// Splits one access kind of the tables over the three elements the format uses for it. Clearing on
// a read is a side effect of reading, so it goes in readAction beside read-only; the write-one
// kinds stay read-write and differ in modifiedWriteValues.
SvdAccess svdAccess(Access a) {
  switch (a) {
    case Access::ReadWrite:
      return {"read-write", "", ""};
    case Access::ReadOnly:
      return {"read-only", "", ""};
    case Access::WriteOnly:
      return {"write-only", "", ""};
    case Access::ReadToClear:
      return {"read-only", "", "clear"};
    case Access::WriteOneToSet:
      return {"read-write", "oneToSet", ""};
    case Access::WriteOneToClear:
      return {"read-write", "oneToClear", ""};
  }
  return {};
}

// Parses the file afresh for each test and indexes its peripherals by name. A fatal failure in
// SetUp keeps the test body from running, so the tests use `root_` without checking it.
class SvdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parser may not fetch anything over the network and prints no messages of its own; a file
    // it cannot read or parse comes back as null and is reported by the assertion that follows.
    doc_.reset(xmlReadFile(TW_SVD_PATH, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    ASSERT_NE(doc_, nullptr) << TW_SVD_PATH << " is missing or not well-formed XML";
    root_ = xmlDocGetRootElement(doc_.get());
    ASSERT_NE(root_, nullptr);
    ASSERT_EQ(nameOf(root_), "device");
    const std::vector<const xmlNode*> p = children(root_, "peripherals");
    ASSERT_EQ(p.size(), 1U);
    for (const xmlNode* n : children(p.front(), "peripheral")) {
      // Nodes are collected in a list per name so that a second peripheral of the same name stays
      // visible to the uniqueness check instead of replacing the first. One without a name lands
      // under "", which then fails as an identifier.
      peripherals_[textOr(n, "name")].push_back(n);
    }
  }

  // Null for an unknown name and for a repeated one, since neither points to one definite
  // peripheral.
  const xmlNode* peripheral(const std::string& id) const {
    const auto it = peripherals_.find(id);
    return it == peripherals_.end() || it->second.size() != 1 ? nullptr : it->second.front();
  }

  Doc doc_;
  const xmlNode* root_ = nullptr;
  std::map<std::string, std::vector<const xmlNode*>> peripherals_;
};

// Checks the file against itself: apart from the limit on interrupt numbers, nothing here comes
// from the board's tables.
TEST_F(SvdFile, HasTheFormatsShapeAndNamesAreIdentifiers) {
  checkOrder(root_, "device");
  for (const std::string tag : {"name", "version", "description", "addressUnitBits", "width"}) {
    EXPECT_TRUE(text(root_, tag)) << "the device has no single <" << tag << ">";
  }
  EXPECT_EQ(number(root_, "addressUnitBits"), 8U);
  EXPECT_EQ(number(root_, "width"), 32U);
  // Declared outside the loop because interrupt names and numbers must be unique across the
  // device, while register names start afresh for each peripheral and field names for each
  // register.
  std::set<std::string> interruptNames;
  std::set<std::uint64_t> interruptNumbers;
  for (const auto& [id, nodes] : peripherals_) {
    SCOPED_TRACE(id);
    EXPECT_EQ(nodes.size(), 1U) << "peripheral names must be unique";
    EXPECT_TRUE(isIdentifier(id));
    // There is at least one node, as an entry is only made by adding one to it. Of several with
    // the same name, just the first is examined further.
    const xmlNode* p = nodes.front();
    EXPECT_FALSE(textOr(p, "description").empty());
    const std::uint64_t base = number(p, "baseAddress");
    // Absolute address ranges, the end exclusive.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    for (const xmlNode* b : children(p, "addressBlock")) {
      EXPECT_EQ(textOr(b, "usage"), "registers");
      blocks.emplace_back(base + number(b, "offset"), base + number(b, "offset") + number(b, "size"));
    }
    EXPECT_FALSE(blocks.empty());
    for (const xmlNode* irq : children(p, "interrupt")) {
      EXPECT_TRUE(isIdentifier(textOr(irq, "name")));
      EXPECT_TRUE(interruptNames.insert(textOr(irq, "name")).second) << "interrupt names are unique";
      EXPECT_TRUE(interruptNumbers.insert(number(irq, "value")).second) << "interrupt numbers are unique";
      EXPECT_LT(number(irq, "value"), tw::board::chip::kIrqCount);
    }
    const std::vector<const xmlNode*> regs = children(p, "registers");
    ASSERT_EQ(regs.size(), 1U);
    std::set<std::string> regNames;
    for (const xmlNode* r : children(regs.front(), "register")) {
      const std::string name = textOr(r, "name");
      SCOPED_TRACE(name);
      EXPECT_TRUE(isIdentifier(name));
      EXPECT_TRUE(regNames.insert(name).second) << "register names are unique within a peripheral";
      EXPECT_FALSE(textOr(r, "description").empty());
      const std::uint64_t addr = base + number(r, "addressOffset");
      const std::uint64_t bits = number(r, "size");
      EXPECT_TRUE(bits == 8 || bits == 16 || bits == 32);
      // The register's last byte has to fit too. With a block from 0x1000 to 0x1010, a 32-bit
      // register at 0x100C ends at 0x1010 and passes; one at 0x100E ends at 0x1012 and fails.
      EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) {
        return addr >= b.first && addr + bits / 8 <= b.second;
      })) << "a register outside its peripheral's address blocks";
      std::set<std::string> fieldNames;
      // The bits claimed by the fields seen so far in this register.
      std::uint64_t taken = 0;
      for (const xmlNode* fs : children(r, "fields")) {
        for (const xmlNode* f : children(fs, "field")) {
          const std::string field = textOr(f, "name");
          EXPECT_TRUE(isIdentifier(field)) << field;
          EXPECT_TRUE(fieldNames.insert(field).second) << field << ": field names are unique in a register";
          const std::uint64_t offset = number(f, "bitOffset");
          const std::uint64_t width = number(f, "bitWidth");
          EXPECT_GE(width, 1U);
          EXPECT_LE(offset + width, bits) << field;
          // Width 3 at offset 4 gives (8 - 1) << 4 = 0x70. Shifting by 64 or more is undefined, so
          // such a width uses 0 - 1, which wraps to all ones; the guard is needed because the
          // width checks above do not stop the test.
          const std::uint64_t mask = ((width >= 64 ? 0 : (std::uint64_t{1} << width)) - 1) << offset;
          EXPECT_EQ(taken & mask, 0U) << field << " overlaps another field";
          taken |= mask;
        }
      }
    }
  }
}

TEST_F(SvdFile, TheCpuIsTheBoardsCore) {
  Board board;
  const std::uint32_t cpuid = *board.bus().peek(tw::board::chip::kCpuid, 32);
  const std::vector<const xmlNode*> cpu = children(root_, "cpu");
  ASSERT_EQ(cpu.size(), 1U);
  EXPECT_EQ(textOr(cpu.front(), "name"), "CM3");
  // Bits 4 to 15 of CPUID are the part number.
  EXPECT_EQ((cpuid >> 4) & 0xFFFU, 0xC23U) << "CPUID names a Cortex-M3";
  // The variant in bits 20 to 23 is the "r" number and the revision in bits 0 to 3 the "p" number:
  // a CPUID of 0x412FC231 reads as "r2p1".
  EXPECT_EQ(textOr(cpu.front(), "revision"),
            "r" + std::to_string((cpuid >> 20) & 0xFU) + "p" + std::to_string(cpuid & 0xFU));
  EXPECT_EQ(textOr(cpu.front(), "endian"), "little");
  EXPECT_EQ(number(cpu.front(), "nvicPrioBits"), tw::board::chip::kPriorityBits);
}

// Every model and all it declares is in the file as the table has it.
TEST_F(SvdFile, HoldsEveryModelRegisterAndFieldOfTheTables) {
  // This board is never run, so the values peeked from it further down are those it powers up
  // with.
  Board board;
  // Counted so that the test cannot pass on empty tables, where the loops would have nothing to
  // compare; the total is checked at the end.
  std::size_t registers = 0;
  for (RegisterFile* f : board.registerFiles()) {
    SCOPED_TRACE(f->name());
    const tw::board::DeviceInfo& info = f->info();
    const xmlNode* p = peripheral(std::string(info.id));
    ASSERT_NE(p, nullptr) << "no single peripheral named '" << info.id << "'";
    EXPECT_EQ(textOr(p, "description"), info.description);
    const std::uint64_t base = number(p, "baseAddress");
    // Windows and address blocks are compared as sets of absolute base and size. Their order does
    // not matter, and equality catches a missing block as well as an extra one.
    std::set<std::pair<std::uint64_t, std::uint64_t>> windows;
    for (const tw::board::chip::Window& w : f->windows()) {
      windows.emplace(w.base, w.size);
    }
    std::set<std::pair<std::uint64_t, std::uint64_t>> blocks;
    for (const xmlNode* b : children(p, "addressBlock")) {
      blocks.emplace(base + number(b, "offset"), number(b, "size"));
    }
    EXPECT_EQ(blocks, windows);
    std::set<std::pair<std::string, std::uint64_t>> wanted;
    for (const tw::board::Interrupt& irq : info.interrupts) {
      wanted.emplace(irq.name, irq.irq);
    }
    std::set<std::pair<std::string, std::uint64_t>> got;
    for (const xmlNode* irq : children(p, "interrupt")) {
      got.emplace(textOr(irq, "name"), number(irq, "value"));
    }
    EXPECT_EQ(got, wanted);

    // Serves as a checklist: each register found in the table is struck off, and whatever is left
    // at the end is in the file alone. The fields below are handled the same way.
    std::map<std::string, const xmlNode*> svdRegs;
    for (const xmlNode* rs : children(p, "registers")) {
      for (const xmlNode* r : children(rs, "register")) {
        svdRegs[textOr(r, "name")] = r;
      }
    }
    for (const Register& r : f->registers()) {
      SCOPED_TRACE(std::string(r.name));
      ++registers;
      const auto it = svdRegs.find(std::string(r.name));
      ASSERT_NE(it, svdRegs.end()) << "a register of the table is not in the file";
      const xmlNode* x = it->second;
      EXPECT_FALSE(r.description.empty()) << "the table describes every register";
      EXPECT_EQ(textOr(x, "description"), r.description);
      // The file stores offsets from the peripheral's base, the table absolute addresses.
      EXPECT_EQ(base + number(x, "addressOffset"), r.addr);
      // The size has to stand on the register itself: the format would let it be inherited from
      // the peripheral or device, but number() looks only at direct children.
      EXPECT_EQ(number(x, "size"), 8U * r.bytes);
      const SvdAccess a = svdAccess(r.access);
      EXPECT_EQ(textOr(x, "access"), a.access);
      EXPECT_EQ(textOr(x, "modifiedWriteValues"), a.modifiedWrite);
      // One field that a read changes is enough to make the whole register's read action "modify",
      // which then takes precedence over the action its access kind implies.
      const bool taken =
          std::any_of(r.fields.begin(), r.fields.end(), [](const Field& y) { return y.takenByRead; });
      EXPECT_EQ(textOr(x, "readAction"), taken ? "modify" : a.readAction);
      // The reset value is compared only where the register can be read, as the expected value
      // comes from peeking at it.
      if (tw::board::readable(r.access)) {
        EXPECT_EQ(number(x, "resetValue"), *board.bus().peek(r.addr, 8 * r.bytes)) << "as at power-up";
      }
      std::map<std::string, const xmlNode*> svdFields;
      for (const xmlNode* fs : children(x, "fields")) {
        for (const xmlNode* y : children(fs, "field")) {
          svdFields[textOr(y, "name")] = y;
        }
      }
      for (const Field& field : r.fields) {
        SCOPED_TRACE(std::string(field.name));
        const auto fit = svdFields.find(std::string(field.name));
        ASSERT_NE(fit, svdFields.end()) << "a field of the table is not in the file";
        const xmlNode* y = fit->second;
        EXPECT_EQ(textOr(y, "description"), field.description);
        // The table gives a field as a mask and the file as position and width: the mask 0x70 has
        // four trailing zeros and three set bits, so offset 4 and width 3.
        EXPECT_EQ(number(y, "bitOffset"), static_cast<std::uint64_t>(std::countr_zero(field.mask)));
        EXPECT_EQ(number(y, "bitWidth"), static_cast<std::uint64_t>(std::popcount(field.mask)));
        // A field without an access of its own takes the register's. The file must still state the
        // access on each field, even where it equals the register's.
        const SvdAccess fa = svdAccess(field.access.value_or(r.access));
        EXPECT_EQ(textOr(y, "access"), fa.access);
        EXPECT_EQ(textOr(y, "modifiedWriteValues"), fa.modifiedWrite);
        EXPECT_EQ(textOr(y, "readAction"), field.takenByRead ? "modify" : fa.readAction);
        svdFields.erase(fit);
      }
      for (const auto& [name, node] : svdFields) {
        ADD_FAILURE() << "the file has a field " << name << " that the table does not";
      }
      // Comes last because it invalidates `it`. Only the map entry goes; the node itself belongs
      // to the document.
      svdRegs.erase(it);
    }
    for (const auto& [name, node] : svdRegs) {
      ADD_FAILURE() << "the file has a register " << name << " that the table does not";
    }
  }
  // The system control space and the four blocks of the peripheral window.
  EXPECT_GT(registers, 90U);
}

// ... and it holds no model the board does not have.
TEST_F(SvdFile, HoldsNoPeripheralTheBoardDoesNotModel) {
  // The other direction of the previous test, which starts from the board's models and so would
  // not notice a peripheral that only the file has.
  Board board;
  std::set<std::string> ids;
  for (RegisterFile* f : board.registerFiles()) {
    // Two models sharing a short name would be looked up as the same peripheral, so the names are
    // checked for uniqueness while they are collected.
    EXPECT_TRUE(ids.insert(std::string(f->info().id)).second) << f->name() << ": short names are unique";
  }
  for (const auto& [id, nodes] : peripherals_) {
    EXPECT_EQ(ids.count(id), 1U) << "the file has a peripheral " << id << " that the board does not model";
  }
}

}  // namespace
