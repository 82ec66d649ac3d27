// One debugging session: gdb's packets in, the target driven, answers out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// A channel over a connected socket. A reader thread takes the socket's
// bytes as they come, so that Ctrl-C reaches a running target.
class SocketChannel final : public Channel {
 public:
  explicit SocketChannel(int fd);  // takes ownership
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  void write(std::string_view bytes) override;
  std::optional<Incoming> next() override;
  const std::atomic<bool>& interrupt() const override;
  void clearInterrupt() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
};

// Listens on 127.0.0.1 (never on other addresses) and accepts one client.
class Listener {
 public:
  // `port` 0 picks a free one. Throws std::runtime_error if it cannot listen.
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }
  // Blocks until a client connects; the returned channel owns the socket.
  std::unique_ptr<SocketChannel> accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Parses `PORT` or `127.0.0.1:PORT` (0: a free port); empty when it is
// neither.
std::optional<std::uint16_t> parseListenAddress(std::string_view text);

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

 private:
  std::string stopReply(const Stop& s);
  std::string run(bool step);
  std::string readRegisters();
  std::string writeRegisters(std::string_view hex);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  std::string query(std::string_view payload);
  std::string vCont(std::string_view args);
  std::string xfer(std::string_view args);
  void send(std::string_view payload);

  Target& target_;
  Channel& channel_;
  Stop last_;
  bool noAck_ = false;
  bool exited_ = false;
  std::string lastSent_;
  std::optional<End> end_;
};

}  // namespace tw::gdb
