// One debugging session: gdb's packets in, the target driven, answers out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tw/gdb/rsp.h"
#include "tw/gdb/target.h"

namespace tw::gdb {

// Where the session's bytes come from and go to.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void write(std::string_view bytes) = 0;
  // The next item from the client; empty once the client is gone.
  virtual std::optional<Incoming> next() = 0;
  // True while a Ctrl-C (or the client's departure) waits to stop a
  // running target.
  virtual const std::atomic<bool>& interrupt() const = 0;
  virtual void clearInterrupt() = 0;
};

// The target description: the m-profile feature and a feature of the system
// registers.
std::string_view targetXml();

class Session {
 public:
  enum class End : std::uint8_t { Killed, Detached, Disconnected };

  // `initial` is what `?` answers before the core first runs.
  Session(Target& target, Channel& channel, Stop initial = {});
  // Serves packets until the client kills, detaches or goes away.
  End serve();

  // One packet's answer (without framing); empty optional: no answer (k).
  // Public so that the protocol can be tested without a socket.
  std::optional<std::string> handle(std::string_view payload);
  bool ended() const { return end_.has_value(); }
  // The client asked for the extended protocol (`target extended-remote`):
  // its departure leaves the core halted for the next one.
  bool extended() const { return extended_; }
  // Where the session tells the server's user what gdb cannot show (a
  // refused `load`).
  void onNotice(std::function<void(const std::string&)> notices) { notices_ = std::move(notices); }

 private:
  std::string stopReply(const Stop& s);
  std::string run(bool step, bool backwards = false);
  std::string readRegisters();
  std::string writeRegisters(std::string_view hex);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  std::string query(std::string_view payload);
  std::string vCont(std::string_view args);
  std::string xfer(std::string_view args);
  std::string flash(std::string_view args);
  void notice(const std::string& text);
  void send(std::string_view payload);

  Target& target_;
  Channel& channel_;
  Stop last_;
  bool noAck_ = false;
  bool exited_ = false;
  bool extended_ = false;
  // The first byte of a `load` that differs from flash, and how.
  std::optional<std::uint32_t> loadDiffers_;
  std::string loadNote_;
  std::function<void(const std::string&)> notices_;
  std::string lastSent_;
  std::optional<End> end_;
};

}  // namespace tw::gdb
