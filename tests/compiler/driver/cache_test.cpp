// The template and widget caches under many page workers: loads racing with
// each other and with flushes always give whole, correct markup, and the
// first markup cached under a name is the one every worker gets.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/page/pages.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "support/support.h"

namespace {

// Runs the template and widget caches from several threads at once, against source files written
// to a temporary folder. Both caches outlive a single test, so the fixture flushes them and resets
// the constants before and after each one. One test releases its threads together on a single
// uncached template and compares the content they get. The other renders pages while a separate
// thread keeps flushing, and counts every result that differs from the expected markup.
class Caches : public ::testing::Test {
 protected:
  Caches() : cd_(dir_.path()), log_(1) {
    constants::ResetToDefaults();
    compiler::FlushTemplateCache();
    compiler::FlushWidgetCache();
  }
  ~Caches() override {
    compiler::FlushTemplateCache();
    compiler::FlushWidgetCache();
    constants::ResetToDefaults();
  }
  // Must stay declared before cd_: members are built in declaration order, and cd_ is built from
  // dir_.path().
  testsupport::TempDir dir_;
  testsupport::ChDir cd_;
  testsupport::LogCapture log_;  // keeps the flush messages off the console
};

TEST_F(Caches, ConcurrentFirstLoadsShareOneEntry) {
  testsupport::WriteFile(dir_.path(), "templates/t.tmpl", "<[TITLE]>");
  constexpr int kThreads = 8;
  std::vector<compiler::Template> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Holds each thread until all eight have counted in, so the first loads overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes only its own element, so got needs no lock.
      EXPECT_TRUE(compiler::GetTemplate(constants::kNoSections, "t", got[i]).ok());
    });
  for (std::thread& t : threads) t.join();
  for (const compiler::Template& t : got) {
    ASSERT_TRUE(t.content);
    EXPECT_EQ(t.content, got[0].content);  // what the cache holds, not a private parse
  }
  compiler::Template again;
  ASSERT_TRUE(compiler::GetTemplate(constants::kNoSections, "t", again).ok());
  EXPECT_EQ(again.content, got[0].content);
}

TEST_F(Caches, LoadsWhileFlushingGiveWholeMarkup) {
  constexpr int kTemplates = 6;
  for (int i = 0; i < kTemplates; ++i) {
    std::string n = std::to_string(i);
    testsupport::WriteFile(dir_.path(), "templates/t" + n + ".tmpl", "<p>[MAIN]|" + n + "</p>");
    testsupport::WriteFile(dir_.path(), "widgets/w" + n + ".tmpl", "<w" + n + ">[Content]</w" + n + ">");
  }
  std::atomic<bool> stop{false};
  std::thread flusher([&] {
    while (!stop.load()) {
      compiler::FlushTemplateCache();
      compiler::FlushWidgetCache();
      std::this_thread::yield();
    }
  });
  constexpr int kWorkers = 6;
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int round = 0; round < 200; ++round) {
        // Worker 2 in round 5 takes template (2 + 5) % 6 = 1.
        int i = (w + round) % kTemplates;
        std::string n = std::to_string(i);
        compiler::Page p;
        (void)compiler::NewPage(constants::kNoSections, "pages/p.html",
                                "[HEAD template=\"t" + n + "\"/][MAIN]a[W" + n + "]b[/W" + n + "][/MAIN]", p);
        p.RenderWidgets();
        compiler::Template t;
        if (!compiler::GetTemplate(constants::kNoSections, p.getTemplateName(), t).ok()) ++wrong;
        // For n = 1 this is <p>a<w1>b</w1>|1</p>; the number in both files exposes a mixed-up
        // entry.
        std::string want = "<p>a<w" + n + ">b</w" + n + ">|" + n + "</p>";
        if (t.Render(p) != want) ++wrong;
      }
    });
  for (std::thread& t : workers) t.join();
  // Set only after the workers are joined, so flushing goes on through every load.
  stop = true;
  flusher.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
