// The session's socket: the loopback listener, the client, and the thread that reads it.
#include "tw/gdb/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tw::gdb {

std::optional<std::uint16_t> parseListenAddress(std::string_view text) {
  constexpr std::string_view kLoopback = "127.0.0.1:";
  constexpr std::string_view kLocalhost = "localhost:";
  if (text.starts_with(kLoopback)) {
    text.remove_prefix(kLoopback.size());
  } else if (text.starts_with(kLocalhost)) {
    text.remove_prefix(kLocalhost.size());
  } else if (text.starts_with(":")) {
    text.remove_prefix(1);
  }
  unsigned port = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

namespace {

// Items read ahead of the session. Beyond this the reader stops reading, so
// that a client that sends faster than it takes the answers is held back
// by the socket, as by any other, rather than queued without bound.
constexpr std::size_t kMaxQueued = 64;

}  // namespace

// State shared by the reader thread, which fills `items`, and the session, which empties it
// through next(). `mutex` guards the queue and the three flags; `ready` wakes the session, `room`
// wakes a reader held back by a full queue. `closed` is set by the reader as it ends, `stopping`
// by the destructor, `gone` by a failed write.
struct SocketChannel::Shared {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;
  std::deque<Incoming> items;
  bool closed = false;
  bool stopping = false;
  bool gone = false;  // a write failed: the client has left
  std::atomic<bool> ownInterrupt{false};
  std::atomic<bool>* interrupt = &ownInterrupt;
};

// Takes over `fd`, which the destructor closes. A flag passed as `interrupt` must outlive the
// channel, because the reader sets it once more on its way out. It is cleared before the thread
// starts, so that an early interrupt from the client is not lost.
SocketChannel::SocketChannel(int fd, std::atomic<bool>* interrupt) : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  if (interrupt != nullptr) {
    shared_->interrupt = interrupt;
  }
  *shared_->interrupt = false;
  const int one = 1;
  // Short answers go out at once instead of waiting for earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  reader_ = std::thread([s = shared_] {
    PacketReader reader;
    std::vector<Incoming> items;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(s->fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      items.clear();
      reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), items);
      if (items.empty()) {
        continue;
      }
      std::unique_lock<std::mutex> lock(s->mutex);
      for (Incoming& i : items) {
        if (i.kind == Incoming::Kind::Interrupt) {
          *s->interrupt = true;  // even with the queue full
        }
        // Waiting releases the mutex, so next() can take an item and make room. The two flags are
        // in the condition so that a reader facing a full queue can still end.
        s->room.wait(lock, [&s] { return s->items.size() < kMaxQueued || s->stopping || s->gone; });
        if (s->stopping || s->gone) {
          break;
        }
        s->items.push_back(std::move(i));
        s->ready.notify_one();
      }
      // The break above leaves only the loop over the items; this one ends the reading.
      if (s->stopping || s->gone) {
        break;
      }
    }
    const std::lock_guard<std::mutex> lock(s->mutex);
    s->closed = true;
    *s->interrupt = true;  // a client that left stops a running core too
    s->ready.notify_one();
  });
}

// The order matters: `stopping` frees a reader waiting for room, the shutdown frees one blocked in
// recv, and the descriptor is closed only after the join, so its number cannot be reused under a
// reader still using it.
SocketChannel::~SocketChannel() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->room.notify_all();
  }
  ::shutdown(shared_->fd, SHUT_RDWR);
  reader_.join();
  ::close(shared_->fd);
}

void SocketChannel::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would
    // end the process. A send may take only part of the bytes; the loop sends the rest.
    const ssize_t n = ::send(shared_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // The client is gone: what it sent before it went gets no answers.
      {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->gone = true;
        shared_->items.clear();
        shared_->room.notify_all();
        shared_->ready.notify_all();
      }
      ::shutdown(shared_->fd, SHUT_RD);  // the reader stops too
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Blocks until there is an item or the connection is over. After a plain close the items already
// queued are still handed out before nullopt; after a failed write nothing is.
std::optional<Incoming> SocketChannel::next() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->ready.wait(lock, [this] { return !shared_->items.empty() || shared_->closed || shared_->gone; });
  if (shared_->items.empty() || shared_->gone) {
    return std::nullopt;
  }
  Incoming i = std::move(shared_->items.front());
  shared_->items.pop_front();
  shared_->room.notify_one();
  return i;
}

const std::atomic<bool>& SocketChannel::interrupt() const { return *shared_->interrupt; }

void SocketChannel::clearInterrupt() {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  // Once the reader has ended, the flag stays set. Both sides hold the mutex, so a clear cannot
  // wipe out the interrupt raised by the client leaving.
  if (!shared_->closed) {
    *shared_->interrupt = false;
  }
}

Listener::Listener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
  }
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0) {
    // Kept before the close, which may change errno. The destructor does not run for a constructor
    // that throws, so the socket is closed here.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  // With port 0 the system picks the port, so the real one is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Blocks until a client connects; a signal only restarts the wait. The channel returned owns its
// own descriptor and does not need the listener afterwards.
std::unique_ptr<SocketChannel> Listener::accept(std::atomic<bool>* interrupt) {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return std::make_unique<SocketChannel>(fd, interrupt);
    }
    if (errno != EINTR) {
      throw std::runtime_error(std::string("cannot accept a debugger: ") + std::strerror(errno));
    }
  }
}

}  // namespace tw::gdb
