// The logger under threads that keep logging while its settings are replaced,
// as the test helpers do: no thread logs through a freed instance and every
// line stays whole.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.h"

namespace {

TEST(LoggerThreads, LoggingWhileTheInstanceIsReplaced) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  int fd = ::fileno(f);
  logger::InitWithFds(3, false, fd, fd);
  std::atomic<bool> stop{false};
  std::atomic<long> logged{0};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i)
    loggers.emplace_back([&] {
      while (!stop.load()) {
        logger::Errorf("line %d of a logging thread", 42);
        logged.fetch_add(1);
      }
    });
  // Settings replaced again and again while the threads log, until they have
  // logged plenty during it.
  for (int round = 0; round < 2000 || logged.load() < 2000; ++round) logger::InitWithFds(3, false, fd, fd);
  stop = true;
  for (std::thread& t : loggers) t.join();
  logger::Reset();

  std::string text;
  char buf[65536];
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    off += n;
  }
  std::fclose(f);
  ASSERT_FALSE(text.empty());
  // Every line is one whole message.
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    ASSERT_EQ(line.rfind("ERROR: ", 0), 0u) << line;
    ASSERT_EQ(line.size() - line.rfind(" line 42 of a logging thread"), 28u) << line;
  }
  EXPECT_EQ(start, text.size());
}

}  // namespace
