/*
 * Tests the watcher in three layers: the functions that judge events and paths and list folders,
 * the Debouncer by itself, and a Watcher over a real folder tree. FakeClock stands still until a
 * test advances it, so quiet periods can be checked to the millisecond, while threads and file
 * events still run in real time; hence the polling with WaitFor. Runs serves as the action and
 * records each batch of changes it is handed. The file tests save a marker page last and look at
 * all that was reported up to it, which also lets them show that something was not reported.
 */
#include "watcher/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <set>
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

// A clock that moves only when the test says so.
class FakeClock : public watcher::Clock {
 public:
  // Locked because the thread that waits on the clock reads the time while the test advances it.
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // The deadline is ignored: this returns after 2 ms of real time at the latest, or sooner when cv
  // is notified. The caller must therefore look at Now() again and not take the return as the
  // deadline reached.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint) override {
    // The test moves the time without a word to the waiter: look again soon.
    cv.wait_for(lock, 2ms);
  }
  // Wakes nobody. A waiter sees the new time at its next look, so tests must poll or sleep briefly
  // after advancing.
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::chrono::milliseconds Since(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - t);
  }

 private:
  // Guards now_ only; the lock handed to WaitUntil belongs to the caller and is a different one.
  std::mutex mu_;
  TimePoint now_{};
};

// Records every run of the action: what it was handed, when, and the most runs
// that were ever under way at once. hold, when set, runs inside each run.
struct Runs {
  // Guards seen and at. It is not held while hold runs, so Count() can be called while a run is
  // being held up.
  std::mutex mu;
  std::vector<watcher::Changes> seen;
  // Entry i is the fake time at which the run in seen[i] ended; filled only when clock is set.
  std::vector<watcher::Clock::TimePoint> at;
  // started goes up before hold is called and seen grows after it, so a run that is held up shows
  // in started but not yet in Count().
  std::atomic<int> running{0}, maxRunning{0}, started{0};
  std::function<void()> hold;
  FakeClock* clock = nullptr;

  // The action keeps a pointer to this Runs, which must outlive whatever calls it. The fixtures
  // see to that by declaring runs before the Debouncer or Watcher.
  watcher::Debouncer::Action Action() {
    return [this](const watcher::Changes& c) {
      int now = ++running;
      int top = maxRunning.load();
      // Raises maxRunning to now unless it is already as high. A failed exchange loads the current
      // value into top, so the loop ends when this run has stored its number or another has stored
      // one at least as large.
      while (now > top && !maxRunning.compare_exchange_weak(top, now)) {
      }
      ++started;
      if (hold) hold();
      {
        std::lock_guard lock(mu);
        seen.push_back(c);
        if (clock) at.push_back(clock->Now());
      }
      --running;
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
  // Gives back a copy, so the caller can look at it without the lock. An index with no run yet
  // throws, so wait for Count() first.
  watcher::Changes Get(size_t i) {
    std::lock_guard lock(mu);
    return seen.at(i);
  }
};

// Linux lists one entry for each thread of the process in /proc/self/task; "." and ".." are left
// out of the count.
int ThreadCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

TEST(WatcherEvents, WhichEventsCount) {
  struct Case {
    const char* name;
    watcher::Event ev;
    bool rebuild;
    bool newFolder;
  };
  // The attribute bit alone asks for nothing, but does not cancel a bit beside it. A create asks
  // for a new folder watch even for a.html, as the event does not tell files from folders. An
  // empty path stands for changes that were lost and still asks for a rebuild.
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

TEST(WatcherEvents, EditorScratchFiles) {
  // Only the last part of the path counts, so a.html inside .tmp/ is an ordinary file. The near
  // misses show how strict the match is: 49130 is not 4913, "#a.html" lacks the closing "#", and
  // in a.swp.html the ending is .html.
  const std::pair<const char*, bool> cases[] = {
      {"pages/4913", true},          {"pages/.index.html.swp", true}, {"pages/.index.html.swx", true},
      {"pages/index.html~", true},   {"pages/index.html.bck", true},  {"pages/a.tmp", true},
      {"pages/a.html___jb_tmp___", true}, {"pages/a.html___jb_old___", true}, {"pages/.#a.html", true},
      {"pages/#a.html#", true},      {"pages/index.html", false},     {"pages/49130", false},
      {"pages/#a.html", false},      {"pages/a.swp.html", false},     {"pages/swp", false},
      {"pages/.tmp/a.html", false},  {"4913", true},                  {"", false},
  };
  for (const auto& [path, temp] : cases) EXPECT_EQ(watcher::IsEditorTempFile(path), temp) << path;
}

TEST(WatcherGetAllDirs, WalkOrderDuplicatesAndMissingRoots) {
  TempDir td;
  // The roots below are relative, so the walk depends on the current folder.
  testsupport::ChDir cd(td.path());
  testsupport::WriteTree(td.path(), {{"pages/b/x.html", ""},
                                     {"pages/a/deep/y.html", ""},
                                     {"pages/index.html", ""},
                                     {"templates/base.tmpl", ""},
                                     {"includes/css/s.css", ""}});
  testsupport::LogCapture log(5);
  // Each root is walked in the order given, a folder before its subfolders and names sorted. A
  // root keeps its spelling, with or without the slash; the second "pages/" adds nothing; the
  // missing widgets/ is logged and skipped.
  std::vector<std::string> dirs = watcher::getAllDirs({"includes/", "pages/", "widgets/", "pages/", "templates"});
  EXPECT_EQ(dirs, (std::vector<std::string>{"includes/", "includes/css", "pages/", "pages/a", "pages/a/deep",
                                            "pages/b", "templates"}));
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to access path widgets/: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
}

class DebouncerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start(), so that no run can end without its time being recorded.
    runs.clock = &clock;
    ASSERT_TRUE(d.Start().ok());
  }
  // Moves the clock in steps until n runs have ended.
  void runUntil(size_t n) {
    ASSERT_TRUE(WaitFor(
        [&] {
          // Each poll adds 100 ms, so five of them cover the quiet period. The time keeps moving
          // until the run is seen, so tests that check exact run times advance the clock by hand
          // instead.
          clock.Advance(100ms);
          return runs.Count() >= n;
        },
        20s))
        << "runs: " << runs.Count();
  }

  FakeClock clock;
  Runs runs;
  watcher::Clock::TimePoint t0 = clock.Now();
  // Declared last, so it is destroyed before the clock and the Runs it uses.
  watcher::Debouncer d{500ms, runs.Action(), clock};
};

TEST_F(DebouncerTest, RunsOnceTheQuietPeriodAfterTheLatestChangeHasPassed) {
  d.Notify("pages/a.html");
  clock.Advance(400ms);
  d.Notify("pages/b.html");
  d.Notify("pages/a.html");
  clock.Advance(400ms);  // 800 ms: 500 after the first change, 400 after the latest
  clock.Advance(99ms);
  // The clock stands at 899 ms, 499 after the latest change. The sleep gives the Debouncer real
  // time to run too early if it were going to.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.Count(), 0u);
  clock.Advance(1ms);  // 500 ms after the latest change
  ASSERT_TRUE(WaitFor([&] { return runs.Count() == 1; }, 10s));
  EXPECT_EQ(runs.at[0] - t0, 900ms);
  // a.html was notified twice but is listed once.
  EXPECT_EQ(runs.Get(0).paths, (std::vector<std::string>{"pages/a.html", "pages/b.html"}));
  EXPECT_FALSE(runs.Get(0).overflow);

  // An empty path is not listed as a path; it sets overflow, so the action knows that the list is
  // not complete.
  d.Notify("");  // changes that were not reported
  runUntil(2);
  EXPECT_TRUE(runs.Get(1).overflow);
  EXPECT_TRUE(runs.Get(1).paths.empty());
}

TEST_F(DebouncerTest, AStreamThatNeverPausesIsRunTwoSecondsAfterItsFirstChange) {
  // A change every 200 ms, for 5 s: the quiet period never passes.
  for (int i = 0; i < 25; ++i) {
    d.Notify("pages/log.html");
    // Comes 600 ms into the stream, after log.html, yet is listed before it in the first run:
    // paths are handed over sorted, not in order of arrival.
    if (i == 3) d.Notify("pages/index.html");
    clock.Advance(200ms);
    // Long enough for a waiter that looks every 2 ms to see each step of the clock, so that the
    // run falls at 2000 ms exactly.
    std::this_thread::sleep_for(5ms);
  }
  // The loop leaves the clock at 5000 ms. A second batch that began at 2000 or 2200 ms is due at
  // 4000 or 4200, so it needs no further advance.
  ASSERT_TRUE(WaitFor([&] { return runs.Count() >= 2; }, 10s)) << runs.Count();
  EXPECT_EQ(runs.at[0] - t0, 2000ms);
  EXPECT_EQ(runs.Get(0).paths, (std::vector<std::string>{"pages/index.html", "pages/log.html"}));
  // The next batch began with the first change after the run.
  EXPECT_LE(runs.at[1] - runs.at[0], 2200ms);
}

TEST_F(DebouncerTest, RunNowSkipsTheQuietPeriod) {
  d.RunNow();
  ASSERT_TRUE(WaitFor([&] { return runs.Count() == 1; }, 10s));
  // The clock was not advanced at all, so the run cannot have waited for a quiet period.
  EXPECT_EQ(runs.at[0], t0);
  EXPECT_TRUE(runs.Get(0).paths.empty());
  EXPECT_FALSE(runs.Get(0).overflow);
}

TEST_F(DebouncerTest, ChangesDuringARunGiveExactlyOneMoreAfterIt) {
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  runs.hold = [&] {
    // Only the first run is held up: started is already 1 when it gets here, and 2 or more for
    // later ones.
    if (runs.started != 1) return;
    std::unique_lock lock(gateMu);
    gateCv.wait(lock, [&] { return open; });
  };
  d.Notify("pages/a.html");
  ASSERT_TRUE(WaitFor(
      [&] {
        // Waits on started, not on Count(), which stays 0 while the first run is held up.
        clock.Advance(100ms);
        return runs.started == 1;
      },
      10s));
  // Two bursts, each followed by a whole quiet period, during the first run.
  d.Notify("pages/b.html");
  // 600 ms is longer than the quiet period of 500, so each burst would be due for a run of its own
  // if the first run were not still going.
  clock.Advance(600ms);
  d.Notify("templates/base.tmpl");
  clock.Advance(600ms);
  {
    // Set under gateMu, so the held run cannot miss the change between its check and its wait.
    std::lock_guard lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  runUntil(2);
  EXPECT_EQ(runs.Get(1).paths, (std::vector<std::string>{"pages/b.html", "templates/base.tmpl"}));
  // Nothing else was waiting: the next run carries only the next change.
  d.Notify("pages/z.html");
  runUntil(3);
  EXPECT_EQ(runs.Get(2).paths, (std::vector<std::string>{"pages/z.html"}));
  EXPECT_EQ(runs.maxRunning, 1);
}

TEST_F(DebouncerTest, AStormOfChangesCostsNoThreadsAndGivesOneRun) {
  // Taken after SetUp() has started the Debouncer, so whatever thread it runs on is already
  // counted.
  const int before = ThreadCount();
  int most = before;
  for (int i = 0; i < 100000; ++i) {
    // i % 10000 gives 10,000 names, each notified ten times; the run must list each of them once.
    d.Notify("pages/p" + std::to_string(i % 10000) + ".html");
    if (i % 1000 == 0) {
      most = std::max(most, ThreadCount());
      // Happens 100 times, 500 ms in all, but with only 5 ms between steps: neither the quiet
      // period nor the limit of two seconds passes inside the loop.
      clock.Advance(5ms);  // 100,000 changes within half a second
    }
  }
  EXPECT_EQ(most, before);
  runUntil(1);
  EXPECT_EQ(runs.Get(0).paths.size(), 10000u);
  d.Notify("pages/z.html");
  runUntil(2);
  EXPECT_EQ(runs.Get(1).paths, (std::vector<std::string>{"pages/z.html"}));
}

// A workspace with the four source folders, the output and the log folder,
// watched with a clock the test moves.
class WatcherFiles : public ::testing::Test {
 protected:
  // config.json is left out on purpose of the tests that need it absent: it is watched by name
  // from start() but first appears when a test saves it.
  void SetUp() override {
    testsupport::WriteTree(td.path(), {{"pages/index.html", "a"},
                                       {"pages/docs/intro.html", "b"},
                                       {"templates/base.tmpl", "c"},
                                       {"widgets/button.tmpl", "d"},
                                       {"includes/css/s.css", "e"},
                                       {"dist/index.html", "f"},
                                       {"logs/error_logs.log", ""}});
  }

  void start(bool skipEditorFiles = false) {
    // The roots are full paths, so reported paths are full too; seenThrough() cuts the workspace
    // off again.
    std::vector<std::string> roots;
    for (const char* r : {"includes/", "pages/", "templates/", "widgets/"}) roots.push_back(td / r);
    watcher::WatchOptions opts;
    opts.clock = &clock;
    opts.skipEditorFiles = skipEditorFiles;
    opts.roots = roots;
    opts.files = {td / "config.json"};
    ASSERT_TRUE(watcher::New(watcher::getAllDirs(roots), 500ms, runs.Action(), w_, opts).ok());
  }
  // Whether a run since the previous call was told of unreported changes.
  bool overflowSince() {
    bool any = false;
    // Has its own position in runs, apart from next_, because seenThrough() moves past the same
    // runs while reading their paths.
    for (; overflowNext_ < runs.Count(); ++overflowNext_) any = any || runs.Get(overflowNext_).overflow;
    return any;
  }

  void save(const std::string& rel, const std::string& content) { WriteFile(td.path(), rel, content); }

  // Moves the clock until a run has reported rel, and gives back every path
  // reported since the previous call, relative to the workspace. Events come
  // in order, so whatever happened before rel was written is in the set.
  std::set<std::string> seenThrough(const std::string& rel, bool expect = true,
                                    std::chrono::milliseconds timeout = 10s) {
    std::set<std::string> out;
    bool found = WaitFor(
        [&] {
          // More than the quiet period of 500 ms, so whatever has been notified by now becomes due
          // at each poll.
          clock.Advance(600ms);
          for (; next_ < runs.Count(); ++next_) {
            // Drops the workspace and the slash after it: with /tmp/x as the workspace,
            // /tmp/x/pages/a.html becomes pages/a.html.
            for (const std::string& p : runs.Get(next_).paths) out.insert(p.substr(td.path().size() + 1));
          }
          return out.count(rel) != 0;
        },
        timeout);
    // settle() passes false, as a marker that goes unreported is normal while the folder is not
    // yet watched again.
    if (expect) EXPECT_TRUE(found) << rel << " never reported";
    return out;
  }
  // Saves markers until one is reported: a folder that came back is watched
  // again, though not at the very moment it appears.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      // A new name for each try, since a marker saved before the folder was watched may go
      // unreported for good. With 500 ms for each, 40 tries give up after about 20 s.
      std::string marker = "pages/marker" + std::to_string(++markers_) + ".html";
      save(marker, "m");
      if (seenThrough(marker, false, 500ms).count(marker)) return;
    }
    ADD_FAILURE() << "pages/ is not watched again";
  }
  // Saves a marker page and gives back what was reported up to it, markers
  // (also late events of earlier ones) left out.
  std::set<std::string> seenBeforeMarker() {
    std::string marker = "pages/marker" + std::to_string(++markers_) + ".html";
    save(marker, "m");
    std::set<std::string> seen = seenThrough(marker);
    std::erase_if(seen, [](const std::string& p) { return p.rfind("pages/marker", 0) == 0; });
    return seen;
  }

  TempDir td;
  FakeClock clock;
  Runs runs;
  // Declared after clock and runs, so the watcher is destroyed before the objects it calls.
  std::unique_ptr<watcher::Watcher> w_;
  // The first run not yet read by seenThrough(); each run's paths are handed out once, so a test
  // sees only what is new since its last look.
  size_t next_ = 0;
  size_t overflowNext_ = 0;
  int markers_ = 0;
};

using Paths = std::set<std::string>;

TEST_F(WatcherFiles, SavedFilesAreReported) {
  start();
  save("pages/index.html", "changed");
  save("pages/docs/intro.html", "changed");  // a folder that existed at the start
  save("widgets/button.tmpl", "changed");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/index.html", "pages/docs/intro.html", "widgets/button.tmpl"}));
}

TEST_F(WatcherFiles, AtomicSaveIsReportedUnderBothNames) {
  start();
  save("pages/.index.html.swp", "new content");
  // The rename raises events for the old name and the new one, and both must be passed on.
  ASSERT_EQ(::rename((td / "pages/.index.html.swp").c_str(), (td / "pages/index.html").c_str()), 0);
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/.index.html.swp", "pages/index.html"}));
}

TEST_F(WatcherFiles, EditorScratchFilesAreSkippedWhenAsked) {
  start(/*skipEditorFiles=*/true);
  save("pages/4913", "");
  save("pages/.index.html.swp", "x");
  save("pages/index.html~", "old");
  save("templates/base.tmpl___jb_tmp___", "x");
  save("pages/index.html", "new");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/index.html"}));
}

TEST_F(WatcherFiles, FoldersNamedLikeScratchFilesAreWatched) {
  start(/*skipEditorFiles=*/true);
  fs::create_directories(td / "pages/drafts~");
  fs::create_directories(td / "pages/release.tmp");
  // The folders themselves are reported despite their names. Waiting for the marker also lets the
  // watcher deal with their creation before files are saved in them.
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/drafts~", "pages/release.tmp"}));
  save("pages/drafts~/x.html", "x");
  save("pages/release.tmp/x.html", "x");
  // Inside such a folder the rule for files still holds: the backup is skipped.
  save("pages/release.tmp/x.html~", "backup");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/drafts~/x.html", "pages/release.tmp/x.html"}));
}

TEST_F(WatcherFiles, SourceFolderDeletedAndMadeAgainIsWatchedAgain) {
  start();
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  // Kept outside the workspace, so neither case can damage the copy that both restore from.
  TempDir backup;
  fs::copy(td / "pages", backup / "pages", fs::copy_options::recursive);
  const Case cases[] = {
      {"rm -rf and copy back",
       [&] {
         fs::remove_all(td / "pages");
         fs::copy(backup / "pages", td / "pages", fs::copy_options::recursive);
       }},
      {"moved away and another moved in",
       [&] {
         // An inotify watch follows the folder and not its name, so the old watch goes along to
         // old-pages; the new pages/ needs a watch of its own.
         fs::rename(td / "pages", td / "old-pages");
         fs::copy(backup / "pages", td / "new-pages", fs::copy_options::recursive);
         fs::rename(td / "new-pages", td / "pages");
         fs::remove_all(td / "old-pages");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.replace();
    settle();
    // Files may have changed while the folder was not watched, so single paths are not enough.
    // Only runs since the previous case are looked at, so each case needs its own overflow.
    EXPECT_TRUE(overflowSince()) << "a source folder that came back asks for a full rebuild";
    // Lies in a subfolder, which shows that the watch was renewed below pages/ too.
    save("pages/docs/intro.html", c.name);
    EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/docs/intro.html"}));
  }
}

TEST_F(WatcherFiles, WatchedFileBesideTheSourceFoldersIsReported) {
  start();
  save("config.json", "{}");
  save("other.json", "{}");  // the workspace's other entries are not watched
  std::set<std::string> seen = seenBeforeMarker();
  EXPECT_EQ(seen, (Paths{"config.json"}));
}

TEST_F(WatcherFiles, AttributeChangesAndOutputAndLogFoldersAreNotReported) {
  start();
  ASSERT_EQ(::chmod((td / "pages/index.html").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((td / "templates").c_str(), 0700), 0);
  timespec times[2] = {{1000000, 0}, {1000000, 0}};
  // Sets only the file's times and writes no content, which the kernel reports as an attribute
  // change.
  ASSERT_EQ(::utimensat(AT_FDCWD, (td / "widgets/button.tmpl").c_str(), times, 0), 0);
  save("dist/index.html", "rebuilt elsewhere");
  save("dist/new/page.html", "x");
  save("logs/error_logs.log", "INFO: line\n");
  EXPECT_EQ(seenBeforeMarker(), Paths{});
}

TEST_F(WatcherFiles, FolderCreatedAfterStartIsWatchedWithItsSubfolders) {
  start();
  // Both folders are made at once, so 2024 may be there before blog is watched and raise no event
  // of its own. The check below therefore asks only for blog, and the save in 2024 shows that it
  // was found all the same.
  fs::create_directories(td / "pages/blog/2024");
  EXPECT_EQ(seenBeforeMarker().count("pages/blog"), 1u);
  save("pages/blog/post.html", "2");
  save("pages/blog/2024/first.html", "3");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/blog/post.html", "pages/blog/2024/first.html"}));
}

TEST_F(WatcherFiles, FolderRemovedAndCreatedAgainIsWatchedAgain) {
  start();
  fs::remove_all(td / "pages/docs");
  // Deleting the folder may also report the page in it, so only the folder's own path is asked
  // for.
  EXPECT_EQ(seenBeforeMarker().count("pages/docs"), 1u);
  fs::create_directories(td / "pages/docs");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/docs"}));
  save("pages/docs/intro.html", "back");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/docs/intro.html"}));
}

TEST_F(WatcherFiles, FolderMovedInIsWatched) {
  start();
  TempDir outside;
  WriteFile(outside.path(), "guides/setup.html", "x");
  std::error_code ec;
  // The folder arrives with its content in one step, so setup.html raises no event of its own; the
  // later save shows that the folder is watched.
  fs::rename(outside / "guides", td / "pages/guides", ec);
  if (ec) {  // another file system: copy instead, which is also a creation
    fs::copy(outside / "guides", td / "pages/guides", fs::copy_options::recursive);
  }
  EXPECT_EQ(seenBeforeMarker().count("pages/guides"), 1u);
  save("pages/guides/setup.html", "y");
  EXPECT_EQ(seenBeforeMarker(), (Paths{"pages/guides/setup.html"}));
}

TEST_F(WatcherFiles, CloseEndsWatching) {
  start();
  EXPECT_TRUE(w_->Close().ok());
  save("pages/index.html", "after close");
  // Far past the quiet period, so a change still pending would be due now; the real sleep gives it
  // time to run.
  clock.Advance(10s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.Count(), 0u);
  // Closing a second time is allowed and reports no error.
  EXPECT_TRUE(w_->Close().ok());
}

TEST(WatcherNew, FolderThatCannotBeAddedIsAnError) {
  TempDir td;
  std::unique_ptr<watcher::Watcher> w;
  // getAllDirs() passes over a missing folder, but a folder named to New() directly must exist.
  // The first one can be added, yet w stays null: there is no half-made watcher.
  util::Status err = watcher::New({td.path(), td / "missing"}, 100ms, [](const watcher::Changes&) {}, w);
  EXPECT_EQ(w, nullptr);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Text().find(td / "missing"), std::string::npos) << err.Text();
}

TEST(WatcherNew, WatchLimitErrorNamesTheLimitAndTheRemedy) {
  // The error is built directly, so the test need not use up the system's watches.
  util::Status err = watcher::WatchLimitError("pages/blog");
  EXPECT_TRUE(watcher::IsWatchLimit(err));
  EXPECT_NE(err.Text().find("pages/blog"), std::string::npos);
  EXPECT_NE(err.Text().find("/proc/sys/fs/inotify/max_user_watches"), std::string::npos);
  EXPECT_NE(err.Text().find("sysctl fs.inotify.max_user_watches="), std::string::npos);
  // Another reason for failing to add a watch must not be taken for the limit, and neither must
  // success.
  EXPECT_FALSE(watcher::IsWatchLimit(util::Status("add watch x: No such file or directory")));
  EXPECT_FALSE(watcher::IsWatchLimit(util::Status()));
}

}  // namespace
