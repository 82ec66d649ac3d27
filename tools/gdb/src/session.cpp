// The protocol session: packets in, each command carried out on the target, answers out.
#include "tw/gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tw::gdb {

namespace {

// Replies by cause: bad arguments or a refused register write, memory, breakpoints, monitor
// commands. A refused flash load also ends in kErrMemory.
constexpr const char* kErrArgs = "E01";
constexpr const char* kErrMemory = "E02";
constexpr const char* kErrBreak = "E03";
constexpr const char* kErrMonitor = "E04";

// The registers carry no regnum, so gdb numbers them in the order listed: r0 is 0, pc 15, control
// 22. The g, G, p and P packets use these numbers, so kRegPc, kRegisterCount and the target's own
// numbering must agree with this list; moving an entry renumbers those after it.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
    <reg name="primask" bitsize="32" type="uint32" group="system"/>
    <reg name="basepri" bitsize="32" type="uint32" group="system"/>
    <reg name="faultmask" bitsize="32" type="uint32" group="system"/>
    <reg name="control" bitsize="32" type="uint32" group="system"/>
  </feature>
</target>
)";

// `addr,len` in hex.
std::optional<std::pair<std::uint32_t, std::uint32_t>> addrLen(std::string_view s) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  const auto addr = parseHex(s.substr(0, comma));
  const auto len = parseHex(s.substr(comma + 1));
  // parseHex can return more than 32 bits; without this test the casts below would silently drop
  // the high ones.
  if (!addr || !len || *addr > 0xFFFFFFFFU || *len > 0xFFFFFFFFU) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint32_t>(*addr), static_cast<std::uint32_t>(*len)};
}

// One slice of a qXfer object: `m` and the data while more follows, `l` at
// the end.
std::string slice(std::string_view object, std::string_view offLen) {
  const auto range = addrLen(offLen);
  if (!range) {
    return kErrArgs;
  }
  const auto [off, len] = *range;
  // Also keeps `object.size() - off` below from wrapping around.
  if (off >= object.size()) {
    return "l";
  }
  // Say the object has 300 bytes and the packet cap is no limit: "0,80" asks for 128, and as 128 <
  // 300 the answer starts with `m`. "100,80" starts at 256 with 44 bytes left, so those follow an
  // `l`.
  const std::size_t n = std::min<std::size_t>({len, object.size() - off, kMaxPacket / 2});
  return std::string(off + n < object.size() ? "m" : "l") + std::string(object.substr(off, n));
}

// substr clamps to the string's end, so a string shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view targetXml() { return kTargetXml; }

// ------------------------------------------------------------ session

Session::Session(Target& target, Channel& channel, Stop initial)
    : target_(target), channel_(channel), last_(std::move(initial)) {}

// The framed packet is kept so that serve() can repeat it when gdb answers with a Nak.
void Session::send(std::string_view payload) {
  lastSent_ = framePacket(payload);
  channel_.write(lastSent_);
}

// Takes one packet at a time until `end_` is set, either here on a disconnect or by handle() for
// k, D and vKill. The loop tests `end_` after the reply is written, so the OK to a detach still
// goes out. A command that runs the core blocks here until the core stops.
Session::End Session::serve() {
  while (!end_) {
    const std::optional<Incoming> in = channel_.next();
    if (!in) {
      end_ = End::Disconnected;
      break;
    }
    switch (in->kind) {
      case Incoming::Kind::Packet: {
        // Acknowledged before the command is carried out, so gdb does not wait for the ack until a
        // resumed core stops.
        if (!noAck_) {
          channel_.write("+");
        }
        const bool wasNoAck = noAck_;
        // Set after the `+` above, so the packet that switches acks off is itself still
        // acknowledged.
        if (in->payload == "QStartNoAckMode") {
          noAck_ = true;
        }
        // No value means that nothing is sent; an empty string is sent as an empty packet, which
        // tells gdb the command is not supported.
        if (const auto reply = handle(in->payload)) {
          if (wasNoAck != noAck_) {
            // The OK of the switch itself is still acknowledged.
            lastSent_ = framePacket(*reply);
            channel_.write(lastSent_);
          } else {
            send(*reply);
          }
        }
        break;
      }
      // A `-` asks gdb to send the packet again. With acks off there is no such request, and the
      // packet is dropped.
      case Incoming::Kind::BadChecksum:
      case Incoming::Kind::TooLong:
        if (!noAck_) {
          channel_.write("-");
        }
        break;
      case Incoming::Kind::Nak:
        // Just the newest packet can be repeated, and before the first one there is nothing to
        // repeat.
        if (!lastSent_.empty()) {
          channel_.write(lastSent_);
        }
        break;
      case Incoming::Kind::Ack:
        break;
      case Incoming::Kind::Interrupt:
        // Only a running core can be interrupted; here it is halted already.
        channel_.clearInterrupt();
        break;
    }
  }
  return *end_;
}

// Builds a `W` reply for an exit and a `T` reply for other stops. The pc is read from the target
// at the time of the call, not taken from `s`, so a `?` after a write to pc reports the new value.
std::string Session::stopReply(const Stop& s) {
  char head[8];
  switch (s.reason) {
    case Stop::Reason::Exited:
      // The protocol has two digits here, so just the low byte is kept: exit code 256 is sent as
      // W00, and -1 as Wff.
      std::snprintf(head, sizeof head, "W%02x", static_cast<unsigned>(s.exitCode) & 0xFFU);
      return head;
    case Stop::Reason::Signal:
    case Stop::Reason::Breakpoint:
    case Stop::Reason::Watchpoint:
      break;
  }
  std::snprintf(head, sizeof head, "T%02x", static_cast<unsigned>(s.signal) & 0xFFU);
  std::string out = head;
  // At most one reason is given, a watchpoint before the start of history before a breakpoint. A
  // breakpoint stop with `step` set is sent as a plain signal, without swbreak or hwbreak.
  if (s.reason == Stop::Reason::Watchpoint) {
    const char* kind = s.watchType == BreakType::Read     ? "rwatch"
                       : s.watchType == BreakType::Access ? "awatch"
                                                          : "watch";
    char addr[16];
    std::snprintf(addr, sizeof addr, "%x", s.watchAddr);
    out += std::string(kind) + ":" + addr + ";";
  } else if (s.historyBegin) {
    out += "replaylog:begin;";
  } else if (s.reason == Stop::Reason::Breakpoint && !s.step) {
    out += s.hardware ? "hwbreak:;" : "swbreak:;";
  }
  // The register number is sent as two hex digits, so 15 would be "0f". Having pc in the reply
  // spares gdb a separate read.
  char pc[4];
  std::snprintf(pc, sizeof pc, "%02x", kRegPc);
  out += std::string(pc) + ":" + hexLe32(target_.readRegister(kRegPc)) + ";thread:1;";
  return out;
}

// Runs the core and turns its stop into the reply. Once the program has exited nothing runs again:
// further requests repeat the exit reply from `last_`.
std::string Session::run(bool step, bool backwards) {
  if (exited_) {
    return stopReply(last_);
  }
  // resume() is handed the channel's interrupt so that gdb can stop a running core; reverse() is
  // not.
  last_ = backwards ? target_.reverse(step) : target_.resume(step, channel_.interrupt());
  // An interrupt that arrives just as the core stops by itself would otherwise still be pending
  // when the next run starts.
  channel_.clearInterrupt();
  exited_ = last_.reason == Stop::Reason::Exited;
  if (!last_.note.empty()) {
    // Must precede the stop reply: gdb accepts `O` console packets while it waits for the stop,
    // not after it.
    send("O" + toHex(last_.note + "\n"));
  }
  return stopReply(last_);
}

// Eight hex digits a register, in number order, which has to be the order of kTargetXml.
std::string Session::readRegisters() {
  std::string out;
  for (unsigned n = 0; n < kRegisterCount; ++n) {
    out += hexLe32(target_.readRegister(n));
  }
  return out;
}

// Accepts fewer registers than there are: 16 digits write registers 0 and 1 and leave the rest.
// Everything is parsed before the first write, so a bad digit changes nothing; if the target
// refuses a write, however, those before it remain done.
std::string Session::writeRegisters(std::string_view hex) {
  if (hex.size() % 8 != 0 || hex.size() / 8 > kRegisterCount || hex.empty()) {
    return kErrArgs;
  }
  std::vector<std::uint32_t> values;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    const auto v = parseHexLe32(hex.substr(i, 8));
    if (!v) {
      return kErrArgs;
    }
    values.push_back(*v);
  }
  for (unsigned n = 0; n < values.size(); ++n) {
    if (!target_.writeRegister(n, values[n])) {
      return kErrArgs;
    }
  }
  return "OK";
}

// A byte takes two hex digits, so kMaxPacket / 2 bytes are the most a reply can carry. If the
// target cannot read the range, the answer is an error with no partial data.
std::string Session::readMemory(std::string_view args) {
  const auto range = addrLen(args);
  if (!range) {
    return kErrArgs;
  }
  // A reply may be shorter than asked; gdb asks again for the rest.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(range->second, kMaxPacket / 2));
  if (!target_.readMemory(range->first, bytes)) {
    return kErrMemory;
  }
  return toHex(bytes);
}

// Takes `ADDR,LEN:DATA`, with hex data for M and escaped binary for X. M with "20000000,2:beef"
// writes 0xbe at 0x20000000 and 0xef after it.
std::string Session::writeMemory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) {
    return kErrArgs;
  }
  const auto range = addrLen(args.substr(0, colon));
  if (!range) {
    return kErrArgs;
  }
  std::vector<std::uint8_t> bytes;
  const std::string_view data = args.substr(colon + 1);
  if (binary) {
    const auto raw = unescapeBinary(data);
    if (!raw) {
      return kErrArgs;
    }
    bytes.assign(raw->begin(), raw->end());
  } else {
    auto decoded = fromHex(data);
    if (!decoded) {
      return kErrArgs;
    }
    bytes = std::move(*decoded);
  }
  // The length is checked against the decoded data, after unescaping, and before the target is
  // touched.
  if (bytes.size() != range->second) {
    return kErrArgs;
  }
  // gdb sends an X of length zero to find out whether X is supported; that gets its OK without
  // reaching the target.
  if (!bytes.empty() && !target_.writeMemory(range->first, bytes)) {
    return kErrMemory;
  }
  return "OK";
}

std::string Session::breakpoint(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND (KIND: the breakpoint's size, or the watched length).
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') {
    return "";  // a type we do not know: not supported
  }
  // The digit is cast straight to the enum, so BreakType must keep the protocol's numbers: 0
  // software, 1 hardware, 2 write, 3 read and 4 access watchpoint.
  const auto type = static_cast<BreakType>(args[0] - '0');
  std::string_view rest = args.substr(2);
  if (const auto semi = rest.find(';'); semi != std::string_view::npos) {
    rest = rest.substr(0, semi);  // conditions and commands are gdb's business
  }
  const auto range = addrLen(rest);
  if (!range) {
    return kErrArgs;
  }
  const bool ok = insert ? target_.insertBreak(type, range->first, range->second)
                         : target_.removeBreak(type, range->first, range->second);
  return ok ? "OK" : kErrBreak;
}

// Gets what follows "qXfer:". For "features:read:target.xml:0,80" the prefix comes off, the name
// runs to the next colon, and slice() gets "0,80". The memory map has no name, hence the two
// colons in its prefix.
std::string Session::xfer(std::string_view args) {
  constexpr std::string_view kFeatures = "features:read:";
  constexpr std::string_view kMap = "memory-map:read::";
  if (startsWith(args, kFeatures)) {
    args.remove_prefix(kFeatures.size());
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) {
      return kErrArgs;
    }
    if (args.substr(0, colon) != "target.xml") {
      return "E00";
    }
    return slice(kTargetXml, args.substr(colon + 1));
  }
  if (startsWith(args, kMap)) {
    // The map is asked for again for each slice, so it must not change during a transfer.
    return slice(target_.memoryMap(), args.substr(kMap.size()));
  }
  return "";
}

std::string Session::query(std::string_view p) {
  if (startsWith(p, "qSupported")) {
    char buf[200];
    // The size is in hex, as the protocol wants. With a 16-digit size and the reverse features
    // this comes to 152 characters; snprintf would cut a list grown past the buffer. Reverse is
    // offered on the same test that guards bs and bc in handle().
    std::snprintf(buf, sizeof buf,
                  "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;swbreak+;"
                  "hwbreak+;vContSupported+%s",
                  kMaxPacket, target_.canReverse() ? ";ReverseStep+;ReverseContinue+" : "");
    return buf;
  }
  if (startsWith(p, "qXfer:")) {
    return xfer(p.substr(6));
  }
  if (startsWith(p, "qRcmd,")) {
    // The command line arrives hex-encoded: "726567" is "reg".
    const auto command = fromHex(p.substr(6));
    if (!command) {
      return kErrArgs;
    }
    std::string out;
    try {
      // An invalid_argument is a message for the user, so its text becomes the command's output;
      // other exceptions give just an error code.
      out = target_.monitor(std::string(command->begin(), command->end()));
    } catch (const std::invalid_argument& e) {
      out = std::string(e.what()) + "\n";
    } catch (const std::exception&) {
      return kErrMonitor;
    }
    // An empty reply would tell gdb that monitor commands are not supported.
    if (out.empty()) {
      return "OK";
    }
    if (2 * out.size() <= kMaxPacket) {
      return toHex(out);
    }
    // Longer than a packet: console output packets, then the OK.
    constexpr std::size_t kChunk = (kMaxPacket - 1) / 2;
    // A chunk leaves room for the `O` and two digits a byte: were kMaxPacket 1024, kChunk would be
    // 511, making packets of 1 + 1022 characters.
    for (std::size_t at = 0; at < out.size(); at += kChunk) {
      send("O" + toHex(std::string_view(out).substr(at, kChunk)));
    }
    return "OK";
  }
  // Says the server attached to something already there, so gdb detaches on quitting instead of
  // killing it.
  if (p == "qAttached") {
    return "1";
  }
  if (p == "qC") {
    return "QC1";
  }
  // The thread list is thread 1 and then, on the follow-up query, its end. The number must match
  // qC and the "thread:1" in stopReply().
  if (p == "qfThreadInfo") {
    return "m1";
  }
  if (p == "qsThreadInfo") {
    return "l";
  }
  if (startsWith(p, "qSymbol")) {
    return "OK";
  }
  return "";
}

// gdb's `load` into flash. Flash holds the image the run was started with
// and cannot change under it: a load of the same bytes is what a probe does
// after flashing, and is taken as done; any other is refused at its end.
std::string Session::flash(std::string_view args) {
  // Nothing is erased; just the form of the range is checked.
  if (startsWith(args, "Erase:")) {
    return addrLen(args.substr(6)) ? "OK" : kErrArgs;
  }
  if (startsWith(args, "Write:")) {
    args.remove_prefix(6);
    // The first colon ends the address. The data is binary and may hold colons of its own.
    const auto colon = args.find(':');
    const auto addr = colon == std::string_view::npos ? std::nullopt : parseHex(args.substr(0, colon));
    const auto data = colon == std::string_view::npos ? std::nullopt : unescapeBinary(args.substr(colon + 1));
    if (!addr || !data || *addr > 0xFFFFFFFFU) {
      return kErrArgs;
    }
    const auto at = static_cast<std::uint32_t>(*addr);
    std::vector<std::uint8_t> have(data->size());
    // Just the first difference of a load is kept. Once it is set, later writes are parsed but not
    // read back, and the loop below does not run, so the zeros in `have` are not compared with
    // anything.
    if (!loadDiffers_ && !target_.readMemory(at, have)) {
      loadDiffers_ = at;
      loadNote_ = "it writes outside flash";
    }
    for (std::size_t i = 0; i < have.size() && !loadDiffers_; ++i) {
      // Without the cast, a byte such as 0xff could be a negative char and would not equal the 255
      // read back.
      const auto want = static_cast<std::uint8_t>((*data)[i]);
      if (have[i] != want) {
        char what[96];
        std::snprintf(what, sizeof what, "0x%02x where the image has 0x%02x", want, have[i]);
        loadDiffers_ = at + static_cast<std::uint32_t>(i);
        loadNote_ = what;
      }
    }
    return "OK";
  }
  if (args == "Done") {
    // Resets the state so that the next load is judged afresh. `loadNote_` keeps its old text, but
    // it is read just when a difference is set.
    const auto differs = std::exchange(loadDiffers_, std::nullopt);
    if (!differs) {
      return "OK";
    }
    char where[16];
    std::snprintf(where, sizeof where, "0x%08x", *differs);
    // gdb itself gets a bare error code, so the explanation goes out through the notice callback.
    notice("load refused: the file loaded is not the image this run was started with (at " +
           std::string(where) + ": " + loadNote_ +
           "); flash here is the image given with --image: to debug that file, start the server again "
           "with --image set to it");
    return kErrMemory;
  }
  return "";
}

// Without a callback the text is dropped.
void Session::notice(const std::string& text) {
  if (notices_) {
    notices_(text);
  }
}

std::string Session::vCont(std::string_view args) {
  if (args == "?") {
    return "vCont;c;C;s;S";
  }
  if (args.empty() || args[0] != ';') {
    return kErrArgs;
  }
  // One thread: a step anywhere in the list makes this a step.
  bool step = false;
  bool any = false;
  std::size_t pos = 1;
  // For ";s:1;c" the actions are "s:1" and "c", which makes a step; thread ids and signals after
  // the letter are ignored. On the last action find() returns npos, min() clamps it to the size,
  // and `pos` moves past the end. A lone ";" yields an empty action and an error.
  while (pos <= args.size()) {
    const auto next = std::min(args.find(';', pos), args.size());
    const std::string_view action = args.substr(pos, next - pos);
    if (action.empty()) {
      return kErrArgs;
    }
    const char a = action[0];
    if (a == 's' || a == 'S') {
      step = true;
    } else if (a != 'c' && a != 'C') {
      return kErrArgs;
    }
    any = true;
    pos = next + 1;
  }
  return any ? run(step) : kErrArgs;
}

// Dispatches on the first character. No value, returned just for `k`, means no reply at all; an
// empty string means the command is not supported.
std::optional<std::string> Session::handle(std::string_view p) {
  if (p.empty()) {
    return std::string{};
  }
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?':
      return stopReply(last_);
    case 'g':
      return args.empty() ? readRegisters() : kErrArgs;
    case 'G':
      return writeRegisters(args);
    case 'p': {
      const auto n = parseHex(args);
      // The number is in hex, so "pf" asks for register 15. The bound is checked before the cast
      // narrows it.
      if (!n || *n >= kRegisterCount) {
        return kErrArgs;
      }
      return hexLe32(target_.readRegister(static_cast<unsigned>(*n)));
    }
    case 'P': {
      const auto eq = args.find('=');
      // Without a `=`, `eq` is npos and the substr takes the whole text; `v` is then empty and the
      // packet is refused below.
      const auto n = parseHex(args.substr(0, eq));
      const auto v = eq == std::string_view::npos ? std::nullopt : parseHexLe32(args.substr(eq + 1));
      if (!n || !v || *n >= kRegisterCount) {
        return kErrArgs;
      }
      return target_.writeRegister(static_cast<unsigned>(*n), *v) ? "OK" : kErrArgs;
    }
    case 'm':
      return readMemory(args);
    case 'M':
      return writeMemory(args, false);
    case 'X':
      return writeMemory(args, true);
    case 'Z':
      return breakpoint(args, true);
    case 'z':
      return breakpoint(args, false);
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // c/s take an optional address; C/S a signal first, which is dropped.
      std::string_view addr = args;
      // "C05;8000" resumes at 0x8000, while "C05" resumes where the core stands.
      if (p[0] == 'C' || p[0] == 'S') {
        const auto semi = args.find(';');
        addr = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
      }
      if (!addr.empty()) {
        const auto a = parseHex(addr);
        // The pc is written before the run; if that fails, the core is not resumed.
        if (!a || *a > 0xFFFFFFFFU || !target_.writeRegister(kRegPc, static_cast<std::uint32_t>(*a))) {
          return kErrArgs;
        }
      }
      return run(p[0] == 's' || p[0] == 'S');
    }
    case 'b':
      if ((p == "bs" || p == "bc") && target_.canReverse()) {
        return run(p == "bs", true);
      }
      return std::string{};
    case 'k':
      // gdb expects no answer to `k`, unlike D and vKill, which end the session after an OK.
      end_ = End::Killed;
      return std::nullopt;
    case '!':
      extended_ = true;
      return std::string("OK");
    case 'D':
      end_ = End::Detached;
      return std::string("OK");
    // With a single thread, choosing one (H) and asking whether it is alive (T) both succeed,
    // whatever the id.
    case 'H':
    case 'T':
      return std::string("OK");
    case 'q':
      return query(p);
    case 'Q':
      // Supplies just the OK; serve() has already set `noAck_` by now.
      return p == "QStartNoAckMode" ? "OK" : "";
    case 'v':
      if (startsWith(p, "vCont")) {
        return vCont(p.substr(5));
      }
      if (startsWith(p, "vKill")) {
        end_ = End::Killed;
        return std::string("OK");
      }
      if (startsWith(p, "vFlash")) {
        return flash(p.substr(6));
      }
      return std::string{};
    default:
      return std::string{};  // unsupported: the empty reply
  }
}

}  // namespace tw::gdb
