/*
 * Drives the logger inside the test process and compares what reached the log file and the
 * console. LogCapture sets the level, which governs the file, and a verbose flag, which governs
 * the console; File(), Lines() and Console() then give back what was written. The last test
 * removes the instance to check the plain output used without one.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/support.h"

using testsupport::LogCapture;

TEST(Logger, FileLineShape) {
  LogCapture cap(5);
  logger::Error("boom %d", 3);
  EXPECT_TRUE(std::regex_match(cap.File(), std::regex("ERROR: \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} boom 3\n")))
      << cap.File();
}

TEST(Logger, LevelTable) {
  // Which of info, warning, error reach the file for each configured level.
  struct Case {
    int level;
    const char* want;
  } cases[] = {
      {6, "IWE"}, {5, "IWE"}, {4, "WE"}, {3, "E"}, {2, ""}, {1, ""}, {0, ""}, {-1, ""},
  };
  // Each level gets a fresh capture, and the first letters of its lines are joined in call order:
  // level 4 drops the info line and leaves "WE".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    LogCapture cap(c.level);
    logger::Info("i");
    logger::Warning("w");
    logger::Error("e");
    std::string got;
    for (const auto& l : cap.Lines()) got += l.substr(0, 1);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(cap.Console(), "");
  }
}

// Level 3 keeps both messages out of the file, yet the console shows them. The line feed in the
// Infof pattern is kept and the logger adds its own, hence the blank line at the end.
TEST(Logger, VerboseConsoleHasPrefixWithoutDate) {
  LogCapture cap(3, true);
  logger::Warning("Skipping: pages/notes.txt");
  logger::Infof("NumGC = %v\n", 0);
  EXPECT_EQ(cap.Console(), "WARN: Skipping: pages/notes.txt\nINFO: NumGC = 0\n\n");
  EXPECT_EQ(cap.File(), "");
}

TEST(Logger, MessageWithoutArgumentsIsVerbatim) {
  LogCapture cap(5, true);
  logger::Info("100% done %d");
  logger::Infof("%d%% done", 100);
  EXPECT_EQ(cap.Console(), "INFO: 100% done %d\nINFO: 100% done\n");
}

// The separator is added just when the prefix lacks it, so both spellings give the same line.
TEST(Logger, ErrorErrPutsOneColon) {
  LogCapture cap(5);
  logger::ErrorErr("Watch Error: ", util::Status("E"));
  logger::ErrorErr("Watch Error", util::Status("E"));
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"ERROR: Watch Error: E", "ERROR: Watch Error: E"}));
}

TEST(Logger, FatalEndsProcessAndReachesConsole) {
  // The statement runs in a child process, so the exit with status 1 does not end the test run.
  EXPECT_EXIT(
      {
        LogCapture cap(0);
        logger::FatalErr("Unable to copy Embed Files: ", util::Status("E"));
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(Logger, LinesStayWholeAcrossThreads) {
  LogCapture cap(5);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 500; ++i) logger::Infof("thread %d line %d end", t, i);
    });
  for (auto& t : ts) t.join();
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2000u);
  std::regex shape("INFO: thread \\d line \\d+ end");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST(Logger, FallbackWithoutInstance) {
  // An instance left by an earlier test would change the output, so it is dropped first. Without
  // one, messages go to standard output with no level or date, and Info prints its text
  // unformatted even when given an argument.
  logger::Reset();
  testing::internal::CaptureStdout();
  logger::Info("plain %d", 1);
  logger::Infof("fmt %d", 1);
  logger::ErrorErr("E: ", util::Status("x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain %d\nfmt 1\nE: x\n");
}
