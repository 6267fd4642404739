#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "support/support.h"

namespace {

// A build's counts: every warning and error from every thread, past the
// hundred lines a Collector keeps; what its caller showed itself once; the
// server's threads and a second scope nothing.
TEST(LoggerBuildScope, CountsEveryProblemOnce) {
  testsupport::LogCapture quiet(0);
  logger::Collector kept;
  logger::BuildScope scope(false);
  logger::Info("no problem");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 1500; ++j) logger::Errorf("error %v", j);
    });
  for (auto& t : threads) t.join();
  std::thread server([] {
    logger::Collector::IgnoreThisThread();
    logger::Warning("Page not Found: /x");
  });
  server.join();
  logger::Warningf("Unable to locate widget [%s]...", "card");
  logger::ErrorErr("Unable to Create Page: ", std::string("broken"));
  logger::LogShown(logger::LevelWarning, "pages/a.html:1:1: shown by its caller");
  logger::LogShown(logger::LevelError, "pages/a.html: and 3 more diagnostics not shown", 0);
  logger::CountUnshown(2, 1);
  {
    logger::BuildScope second(false);  // one at a time: this one counts nothing
    logger::Warning("while two are alive");
    EXPECT_EQ(second.Errors() + second.Warnings(), 0);
  }
  EXPECT_EQ(scope.Errors(), 6000 + 1 + 2);
  EXPECT_EQ(scope.Warnings(), 1 + 1 + 1 + 1);
  EXPECT_EQ(kept.Lines().size(), logger::Collector::kMaxCollected + 1);
}

}  // namespace
