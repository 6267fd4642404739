// Split pages under incremental updates, against fresh full builds of the
// same sources: the boundaries of a ten-to-a-part list (the tenth and the
// eleventh page, and their removal), a page that stops being split or becomes
// a draft, a changed per_page, and random edits of posts and list pages.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/driver/incremental.h"
#include "compiler/driver/update.h"
#include "constants/constants.h"
#include "constants/features.h"
#include "support/support.h"
#include "compiler/driver/update_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Snapshot;
using testsupport::SnapshotDiff;

class PaginationUpdate : public ::testing::Test {
 public:
  // The "site" and "watch" switches the builds follow.
  constants::Features features_;

 protected:
  PaginationUpdate() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    features_.WatchDrafts = true;
    features_.SiteLists = features_.SitePagination = features_.SiteSitemap = true;
    features_.SiteFeedFolder = "blog/";
    constants::Globals["url"] = "https://example.org/";
    Write("templates/base.tmpl", "[PAGE_NUMBER]/[PAGE_COUNT] <[PREV_URL]|[NEXT_URL]> [CONTENT]");
    Write("widgets/card.tmpl", "<c [PAGE_URL]>[TITLE]</c>");
    Write("includes/style.css", "p{}");
  }
  ~PaginationUpdate() override { constants::ResetToDefaults(); }

  void Write(const std::string& rel, const std::string& content) {
    if (fs::path(rel).has_parent_path()) fs::create_directories(fs::path(rel).parent_path());
    testsupport::WriteFile(".", rel, content);
  }
  static std::string post(int i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    return "pages/blog/p" + n + ".html";
  }
  static std::string postText(int i, bool draft = false) {
    return "[HEAD title=\"t" + std::to_string(i) + "\" date=\"2024-02-" + (i < 10 ? "0" : "") + std::to_string(i) +
           "\"" + (draft ? " draft=\"true\"" : "") + "/][CONTENT]x[/CONTENT]";
  }
  static std::string listText(const std::string& attrs = "per_page=\"10\"", bool draft = false) {
    return std::string("[HEAD title=\"Blog\"") + (draft ? " draft=\"true\"" : "") +
           "/][CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" sort=\"date\" order=\"desc\" " + attrs +
           "/][/CONTENT]";
  }
  void FullBuild() {
    updatetest::RecordedFullBuild(graph_, true, features_);
  }
  std::map<std::string, std::string> Fresh() {
    return updatetest::FreshBuild(true, features_);
  }
  // The part files of the blog index in dist/.
  std::vector<std::string> Parts() {
    std::vector<std::string> out;
    if (!fs::exists("dist/blog/page")) return out;
    for (auto& e : fs::directory_iterator("dist/blog/page")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir dir_;
  testsupport::ChDir cd_;
  testsupport::LogCapture log_{5};
  compiler::SiteGraph graph_;
};

TEST_F(PaginationUpdate, BoundariesMatchAFreshFullBuild) {
  Write("pages/blog/index.html", listText());
  for (int i = 1; i <= 9; ++i) Write(post(i), postText(i));
  FullBuild();
  struct Step {
    const char* name;
    std::string path, content;  // written; removed when content is empty
    std::vector<std::string> parts;
  } const steps[] = {
      {"the 10th post: still one part", post(10), postText(10), {}},
      {"the 11th post: a second part", post(11), postText(11), {"2.html"}},
      {"the 11th post removed: the second part goes", post(11), "", {}},
      {"the 11th post back", post(11), postText(11), {"2.html"}},
      {"an older post removed: the newest ten stay on part 1", post(1), "", {}},
      {"the 1st back", post(1), postText(1), {"2.html"}},
      {"a post becomes a draft", post(5), postText(5, true), {}},
      {"the draft published again", post(5), postText(5), {"2.html"}},
      {"per_page changed in the page's body alone", "pages/blog/index.html", listText("per_page=\"4\""),
       {"2.html", "3.html"}},
      {"per_page grows", "pages/blog/index.html", listText("per_page=\"5\""), {"2.html", "3.html"}},
      {"per_page shrinks", "pages/blog/index.html", listText("per_page=\"3\""), {"2.html", "3.html", "4.html"}},
      {"a post removed takes the last part", post(11), "", {"2.html", "3.html", "4.html"}},
      {"another post removed", post(10), "", {"2.html", "3.html"}},
      {"the list page no longer split", "pages/blog/index.html", listText("limit=\"50\""), {}},
      {"split again", "pages/blog/index.html", listText("per_page=\"2\""), {"2.html", "3.html", "4.html", "5.html"}},
      {"the list page a draft: a draft is written, its parts too", "pages/blog/index.html",
       listText("per_page=\"2\"", true), {"2.html", "3.html", "4.html", "5.html"}},
      {"the list page removed", "pages/blog/index.html", "", {}},
      {"the list page back", "pages/blog/index.html", listText("per_page=\"8\""), {"2.html"}},
      // A page of its own at a part's path wins, and gives the path back
      // when it goes.
      {"a page at the second part's path", "pages/blog/page/2.html", "[CONTENT]mine[/CONTENT]", {"2.html"}},
      {"that page removed", "pages/blog/page/2.html", "", {"2.html"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.content.empty()) fs::remove(s.path);
    else Write(s.path, s.content);
    ASSERT_TRUE(compiler::Update(graph_, {s.path}));
    EXPECT_EQ(Parts(), s.parts);
    if (fs::exists("pages/blog/page/2.html")) {
      EXPECT_EQ(testsupport::ReadFile("dist/blog/page/2.html"), "/ <|> mine");
    }
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "");
  }
}

// Random adds, removals and drafts of posts, and edits of two list pages,
// each followed by an update that must leave dist/ as a fresh full build
// makes it, on four page workers (which record parts into the index and the
// graph at once). TAMBLO_DIFF_SEED and TAMBLO_DIFF_STEPS choose another run by
// hand.
TEST_F(PaginationUpdate, RandomEditsMatchAFreshFullBuild) {
  constants::NumPageWorkers = 4;
  auto envOr = [](const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
  };
  const unsigned seed = static_cast<unsigned>(envOr("TAMBLO_DIFF_SEED", 20270101));
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const std::vector<std::string> listPages = {"pages/blog/index.html", "pages/blog.html", "pages/index.html"};
  const std::vector<std::string> calls = {"per_page=\"10\"", "per_page=\"3\"", "per_page=\"1\" limit=\"4\"",
                                          "limit=\"2\"", "per_page=\"2\" recursive=\"true\""};
  Write("pages/blog/index.html", listText());
  for (int i = 1; i <= 10; ++i) Write(post(i), postText(i));
  FullBuild();
  int full = 0;
  const int steps = envOr("TAMBLO_DIFF_STEPS", std::getenv("TAMBLO_SANITIZED") ? 40 : 120);
  for (int step = 1; step <= steps; ++step) {
    std::vector<std::string> changed;
    for (int ops = 1 + pick(2); ops > 0; --ops) {
      if (pick(3)) {
        std::string path = post(1 + pick(25));
        if (fs::exists(path) && pick(2)) fs::remove(path);
        else Write(path, postText(1 + pick(25), !pick(5)));
        changed.push_back(path);
      } else {
        const std::string& path = listPages[static_cast<size_t>(pick(static_cast<int>(listPages.size())))];
        if (fs::exists(path) && !pick(4)) fs::remove(path);
        else Write(path, listText(calls[static_cast<size_t>(pick(static_cast<int>(calls.size())))], !pick(6)));
        changed.push_back(path);
      }
    }
    if (!compiler::Update(graph_, changed)) {
      ++full;
      FullBuild();
    }
    ASSERT_EQ(SnapshotDiff(Snapshot("dist"), Fresh()), "") << "seed " << seed << ", step " << step;
    log_.Clear();
  }
  EXPECT_LT(full, steps / 4);
}

}  // namespace
