#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "support/support.h"

namespace {

// What a rebuild logged at warning level and above, from any thread, whatever
// the log level lets through to the file.
TEST(LoggerCollector, CollectsWarningsAndAboveFromEveryThread) {
  testsupport::LogCapture quiet(0);  // nothing reaches the file
  std::vector<std::string> got;
  {
    logger::Collector c;
    logger::Info("not collected");
    logger::Warningf("Unable to locate widget [%s]...\n", "card");
    logger::ErrorErr("Unable to Create Page: ", std::string("pages/a.html:3:5: broken"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([i] {
        for (int j = 0; j < 20; ++j) logger::Errorf("thread %v line %v", i, j);
      });
    }
    for (auto& t : threads) t.join();
    {
      logger::Collector second;  // one at a time: this one takes nothing
      logger::Warning("while two are alive");
      EXPECT_TRUE(second.Lines().empty());
    }
    got = c.Lines();
  }
  logger::Warning("after the collector is gone");

  ASSERT_EQ(got.size(), 2u + 80u + 1u);
  EXPECT_EQ(got[0], "WARN: Unable to locate widget [card]...");
  EXPECT_EQ(got[1], "ERROR: Unable to Create Page: pages/a.html:3:5: broken");
  EXPECT_EQ(got.back(), "WARN: while two are alive");
  // Each thread's lines whole and in its own order.
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> mine;
    for (const auto& l : got) {
      if (l.rfind("ERROR: thread " + std::to_string(i) + " ", 0) == 0) mine.push_back(l);
    }
    ASSERT_EQ(mine.size(), 20u);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(mine[j], "ERROR: thread " + std::to_string(i) + " line " + std::to_string(j));
  }
  EXPECT_EQ(quiet.File(), "");
}

// A report stays small however much is logged: the first messages, then how
// many more there were; threads that asked to be left out add nothing.
TEST(LoggerCollector, KeepsTheFirstHundredAndCountsTheRest) {
  testsupport::LogCapture quiet(0);
  logger::Collector c;
  std::thread server([] {
    logger::Collector::IgnoreThisThread();
    for (int i = 0; i < 1000; ++i) logger::Warningf("Page not Found: /%v", std::string(30000, 'x'));
  });
  server.join();
  EXPECT_TRUE(c.Lines().empty());
  for (int i = 0; i < 250; ++i) logger::Errorf("error %v", i);
  std::vector<std::string> got = c.Lines();
  ASSERT_EQ(got.size(), logger::Collector::kMaxCollected + 1);
  EXPECT_EQ(got.front(), "ERROR: error 0");
  EXPECT_EQ(got[logger::Collector::kMaxCollected - 1], "ERROR: error 99");
  EXPECT_EQ(got.back(), "... and 150 more messages in the log");
}

}  // namespace
