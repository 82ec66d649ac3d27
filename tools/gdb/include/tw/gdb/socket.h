// The session's socket: a channel over a connected client, and the listener
// that accepts one on the loopback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "tw/gdb/rsp.h"
#include "tw/gdb/session.h"

namespace tw::gdb {

// A channel over a connected socket. A reader thread takes the socket's
// bytes as they come, so that Ctrl-C reaches a running target, and stops
// reading while the session has a few dozen items yet to take.
class SocketChannel final : public Channel {
 public:
  // Takes ownership of `fd`. Ctrl-C sets `interrupt` (cleared here; the
  // channel's own flag when null), which may outlive the channel, so that
  // a core watching it serves one client after another.
  explicit SocketChannel(int fd, std::atomic<bool>* interrupt = nullptr);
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
  std::unique_ptr<SocketChannel> accept(std::atomic<bool>* interrupt = nullptr);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Parses `PORT`, `:PORT`, `127.0.0.1:PORT` or `localhost:PORT` (0: a free
// port); empty when it is none of them.
std::optional<std::uint16_t> parseListenAddress(std::string_view text);

}  // namespace tw::gdb
