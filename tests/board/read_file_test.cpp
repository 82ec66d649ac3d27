// Reading an input file whole, with its size bounded before it is taken in.
#include "tw/board/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "scratch_dir.h"

namespace tw::board {
namespace {

constexpr std::size_t kLimit = 10;

std::string readOrWhy(const std::string& path, std::size_t limit) {
  try {
    const auto bytes = readFile(path, limit);
    return "read " + std::to_string(bytes.size()) + ": " + std::string(bytes.begin(), bytes.end());
  } catch (const FileError& e) {
    return std::string(e.tooLarge() ? "too large: " : "error: ") + e.what();
  }
}

TEST(ReadFile, ReadsUpToTheLimitAndNoFurther) {
  const testing::ScratchDir dir;
  const struct {
    const char* what;
    std::string path;
    std::string result;
  } cases[] = {
      {"empty", dir.write("empty", ""), "read 0: "},
      {"at the limit", dir.write("ten", "0123456789"), "read 10: 0123456789"},
      {"one byte over", dir.write("eleven", "0123456789A"), "too large: it is larger than 10 bytes"},
      {"endless", "/dev/zero", "too large: it is larger than 10 bytes"},
      {"directory", dir.path().string(), "error: it is a directory"},
      {"missing", dir.file("absent"), "error: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readOrWhy(c.path, kLimit), c.result);
  }
  EXPECT_EQ(readOrWhy("/dev/zero", 4 * kMiB), "too large: it is larger than 4 MiB");
}

// A pipe has no size to look at: what comes through it counts.
TEST(ReadFile, PipesAreBoundedByWhatComesThrough) {
  const testing::ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::size_t sent : {std::size_t{10}, std::size_t{5000}}) {
    SCOPED_TRACE(sent);
    std::thread writer([&fifo, sent] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      // Both fit the pipe's buffer, so the writer never waits for the reader.
      const std::string bytes(sent, 'x');
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(sent));
      close(fd);
    });
    const std::string result = readOrWhy(fifo, kLimit);
    writer.join();
    EXPECT_EQ(result, sent <= kLimit ? "read 10: xxxxxxxxxx" : "too large: it is larger than 10 bytes");
  }
}

}  // namespace
}  // namespace tw::board
