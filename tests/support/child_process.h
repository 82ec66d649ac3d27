// Runs a program for a test: its output captured, its time limited. A child
// that outlives its limit is killed, so no test leaves a process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::testing {

struct Finished {
  int status = -1;        // exit status, or -1 when killed or not started
  bool timedOut = false;  // killed at the limit
  std::string out;        // standard output (standard error is left alone)
};

// A program on PATH, or empty.
inline std::string findProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& name : names) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
      start = end + 1;
    }
  }
  return {};
}

// A started child; killed (and reaped) when this goes out of scope.
class Child {
 public:
  // Starts `argv` with standard output to a pipe when `capture` is set, and
  // standard error to the same pipe when `withErrors` is set too.
  explicit Child(const std::vector<std::string>& argv, bool capture = true, bool withErrors = false) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (capture && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      if (withErrors) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
      }
      out_ = fds[0];
    }
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) {
      ::close(fds[1]);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the output until it holds `needle` or `limit` has passed; true if
  // it does. What was read stays in output() and in wait()'s result.
  bool waitFor(const std::string& needle, std::chrono::milliseconds limit) {
    if (out_ < 0) {
      return false;
    }
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain(seen_);
      if (seen_.find(needle) != std::string::npos) {
        return true;
      }
      if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) {
        drain(seen_);
        return seen_.find(needle) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::string& output() const { return seen_; }

  // Waits at most `limit` for the child to end, reading its output.
  Finished wait(std::chrono::milliseconds limit) {
    Finished f;
    if (pid_ <= 0) {
      drain(seen_);
      f.out = seen_;
      f.status = ended_;
      return f;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (out_ >= 0) {
      ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    for (;;) {
      drain(seen_);
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        drain(seen_);
        f.out = seen_;
        f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return f;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        f.out = seen_;
        f.timedOut = true;
        return f;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void drain(std::string& into) {
    if (out_ < 0) {
      return;
    }
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        return;
      }
      into.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
  int ended_ = -1;  // exit status of a child waitFor saw end
};

inline Finished run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Child c(argv);
  return c.wait(limit);
}

}  // namespace tw::testing
