#include "watcher/watcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "constants/constants.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Counts onChange runs and the most that ever ran at once.
struct Rebuilds {
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::chrono::milliseconds work{0};

  std::function<void()> Action() {
    return [this] {
      int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      ++started;
      std::this_thread::sleep_for(work);
      --running;
      ++done;
    };
  }
};

TEST(WatcherEvents, WhichEventsCount) {
  struct Case {
    const char* name;
    watcher::Event ev;
    bool rebuild;
    bool newFolder;
  };
  const Case cases[] = {
      {"create", {"pages/a.html", watcher::OpCreate}, true, true},
      {"write", {"pages/a.html", watcher::OpWrite}, true, false},
      {"remove", {"pages/a.html", watcher::OpRemove}, true, false},
      {"rename", {"pages/a.html", watcher::OpRename}, true, false},
      {"attribute only", {"pages/a.html", watcher::OpChmod}, false, false},
      {"write with attribute", {"pages/a.html", watcher::OpWrite | watcher::OpChmod}, true, false},
      {"create with attribute", {"pages/blog", watcher::OpCreate | watcher::OpChmod}, true, true},
      {"no bits", {"pages/a.html", 0}, false, false},
      {"overflow marker without path", {"", watcher::OpWrite}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watcher::Reaction r = watcher::handleEvent(c.ev);
    EXPECT_EQ(r.rebuild, c.rebuild);
    EXPECT_EQ(r.watchNewFolder, c.newFolder);
  }
}

TEST(WatcherGetAllDirs, WalkOrderDuplicatesAndMissingRoots) {
  TempDir td;
  testsupport::ChDir cd(td.path());
  testsupport::WriteTree(td.path(), {{"pages/b/x.html", ""},
                                     {"pages/a/deep/y.html", ""},
                                     {"pages/index.html", ""},
                                     {"templates/base.tmpl", ""},
                                     {"includes/css/s.css", ""}});
  testsupport::LogCapture log(5);
  std::vector<std::string> dirs = watcher::getAllDirs({"includes/", "pages/", "widgets/", "pages/", "templates"});
  EXPECT_EQ(dirs, (std::vector<std::string>{"includes/", "includes/css", "pages/", "pages/a", "pages/a/deep",
                                            "pages/b", "templates"}));
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to access path widgets/: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
}

TEST(WatcherTimer, StopBeforeAndAfterFiring) {
  std::atomic<int> ran{0};
  auto early = watcher::Timer::AfterFunc(200ms, [&] { ++ran; });
  EXPECT_TRUE(early->Stop());
  EXPECT_FALSE(early->Stop());
  auto late = watcher::Timer::AfterFunc(10ms, [&] { ++ran; });
  ASSERT_TRUE(WaitFor([&] { return ran == 1; }, 5s));
  EXPECT_FALSE(late->Stop());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(ran, 1);
}

TEST(WatcherRebuildGate, FiringsDuringARunGiveExactlyOneMore) {
  Rebuilds rb;
  rb.work = 400ms;
  auto gate = std::make_shared<watcher::RebuildGate>(rb.Action());
  std::thread first([&] { gate->Fire(); });
  ASSERT_TRUE(WaitFor([&] { return rb.started == 1; }, 5s));
  std::vector<std::thread> more;
  for (int i = 0; i < 5; ++i) more.emplace_back([&] { gate->Fire(); });
  for (auto& t : more) t.join();
  first.join();
  EXPECT_EQ(rb.done, 2);
  EXPECT_EQ(rb.maxRunning, 1);
  gate->Fire();  // idle again: runs at once
  EXPECT_EQ(rb.done, 3);
}

// A workspace with the four source folders, the output and the log folder.
class WatcherFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteTree(td.path(), {{"pages/index.html", "a"},
                                       {"pages/docs/intro.html", "b"},
                                       {"templates/base.tmpl", "c"},
                                       {"widgets/button.tmpl", "d"},
                                       {"includes/css/s.css", "e"},
                                       {"dist/index.html", "f"},
                                       {"logs/error_logs.log", ""}});
  }

  void start(std::chrono::milliseconds delay = 150ms) {
    std::vector<std::string> roots;
    for (const char* r : {"includes/", "pages/", "templates/", "widgets/"}) roots.push_back(td / r);
    auto [w, err] = watcher::New(watcher::getAllDirs(roots), delay, rb.Action());
    ASSERT_FALSE(err) << err.Text();
    w_ = std::move(w);
  }

  void save(const std::string& rel, const std::string& content) { WriteFile(td.path(), rel, content); }

  // Waits generously for the count to reach n, then long enough (many quiet
  // periods) that a surplus rebuild would have shown.
  void expectRebuilds(int n) {
    if (n > 0) {
      EXPECT_TRUE(WaitFor([&] { return rb.done >= n; }, 10s)) << "rebuilds: " << rb.done;
    }
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(rb.done, n);
  }

  TempDir td;
  Rebuilds rb;
  std::unique_ptr<watcher::Watcher> w_;
};

TEST_F(WatcherFiles, SavingAPageRebuildsOnce) {
  start();
  save("pages/index.html", "changed");
  expectRebuilds(1);
  save("pages/docs/intro.html", "changed");  // a folder that existed at the start
  expectRebuilds(2);
}

TEST_F(WatcherFiles, AtomicSaveRebuildsOnce) {
  start();
  save("pages/.index.html.swp", "new content");
  ASSERT_EQ(::rename((td / "pages/.index.html.swp").c_str(), (td / "pages/index.html").c_str()), 0);
  expectRebuilds(1);
  EXPECT_EQ(testsupport::ReadFile(td / "pages/index.html"), "new content");
}

TEST_F(WatcherFiles, AttributeChangesNeverRebuild) {
  start();
  ASSERT_EQ(::chmod((td / "pages/index.html").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((td / "templates").c_str(), 0700), 0);
  timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (td / "widgets/button.tmpl").c_str(), times, 0), 0);
  expectRebuilds(0);
}

TEST_F(WatcherFiles, BurstOfTenSavesRebuildsOnce) {
  start(400ms);
  for (int i = 0; i < 10; ++i) {
    save("pages/index.html", "save " + std::to_string(i));
    std::this_thread::sleep_for(20ms);
  }
  expectRebuilds(1);
}

TEST_F(WatcherFiles, OutputAndLogFoldersAreNotWatched) {
  start();
  save("dist/index.html", "rebuilt elsewhere");
  save("dist/new/page.html", "x");
  save("logs/error_logs.log", "INFO: line\n");
  expectRebuilds(0);
}

TEST_F(WatcherFiles, FolderCreatedAfterStartIsWatchedWithItsSubfolders) {
  start();
  fs::create_directories(td / "pages/blog/2024");
  save("pages/blog/2024/first.html", "1");
  ASSERT_TRUE(WaitFor([&] { return rb.done >= 1; }, 10s));
  expectRebuilds(1);
  save("pages/blog/post.html", "2");
  expectRebuilds(2);
  save("pages/blog/2024/first.html", "3");
  expectRebuilds(3);
}

TEST_F(WatcherFiles, FolderRemovedAndCreatedAgainIsWatchedAgain) {
  start();
  fs::remove_all(td / "pages/docs");
  expectRebuilds(1);
  fs::create_directories(td / "pages/docs");
  expectRebuilds(2);
  save("pages/docs/intro.html", "back");
  expectRebuilds(3);
}

TEST_F(WatcherFiles, FolderMovedInIsWatched) {
  start();
  TempDir outside;
  WriteFile(outside.path(), "guides/setup.html", "x");
  std::error_code ec;
  fs::rename(outside / "guides", td / "pages/guides", ec);
  if (ec) {  // another file system: copy instead, which is also a creation
    fs::copy(outside / "guides", td / "pages/guides", fs::copy_options::recursive);
  }
  expectRebuilds(1);
  save("pages/guides/setup.html", "y");
  expectRebuilds(2);
}

TEST_F(WatcherFiles, ChangesDuringARebuildGiveOneMoreAfterIt) {
  rb.work = 2500ms;
  start();
  save("pages/index.html", "1");
  ASSERT_TRUE(WaitFor([&] { return rb.started == 1; }, 10s));
  // Two separate bursts, each followed by a full quiet period, while the first
  // rebuild still runs.
  save("pages/index.html", "2");
  std::this_thread::sleep_for(400ms);
  save("templates/base.tmpl", "3");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rb.done, 0);  // still in the first rebuild: nothing ran beside it
  EXPECT_TRUE(WaitFor([&] { return rb.done == 2; }, 15s));
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(rb.done, 2);
  EXPECT_EQ(rb.maxRunning, 1);
}

TEST_F(WatcherFiles, CloseEndsWatching) {
  start();
  EXPECT_FALSE(w_->Close());
  save("pages/index.html", "after close");
  expectRebuilds(0);
  EXPECT_FALSE(w_->Close());
}

TEST(WatcherNew, FolderThatCannotBeAddedIsAnError) {
  TempDir td;
  auto [w, err] = watcher::New({td.path(), td / "missing"}, 100ms, [] {});
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find(td / "missing"), std::string::npos) << err.Text();
}

TEST(WatcherNew, WatchLimitErrorNamesTheLimitAndTheRemedy) {
  util::Error err = watcher::WatchLimitError("pages/blog");
  EXPECT_TRUE(watcher::IsWatchLimit(err));
  EXPECT_NE(err.Text().find("pages/blog"), std::string::npos);
  EXPECT_NE(err.Text().find("/proc/sys/fs/inotify/max_user_watches"), std::string::npos);
  EXPECT_NE(err.Text().find("sysctl fs.inotify.max_user_watches="), std::string::npos);
  EXPECT_FALSE(watcher::IsWatchLimit(util::Error("add watch x: No such file or directory")));
  EXPECT_FALSE(watcher::IsWatchLimit(util::Error()));
}

}  // namespace
