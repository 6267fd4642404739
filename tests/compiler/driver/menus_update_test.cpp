// Menus that list the calling page and a page's neighbours under incremental
// updates, against fresh full builds of the same sources: a page that comes,
// goes, changes its title or becomes a draft redoes every menu of its folder
// and the neighbours beside it.

#include <filesystem>
#include <map>
#include <string>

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

// Works inside a temporary folder, so the relative paths pages/, templates/, widgets/ and dist/
// belong to one test alone.
class MenusUpdate : public ::testing::Test {
 public:
  // The "site" and "watch" switches the builds follow.
  constants::Features features_;

 protected:
  MenusUpdate() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    features_.WatchDrafts = true;
    features_.SiteSection = true;
    features_.SiteLists = true;
    // The bar parts the previous link from the next one, so a missing neighbour leaves its side
    // empty. The check for title B changes a page's own output when its title turns from B to Bee,
    // beyond what the menus show.
    Write("templates/base.tmpl",
          "<nav>[PAGE_LIST folder=\"docs/\" widget=\"item\" self=\"true\"/]</nav>"
          "[IF name=\"title\" is=\"B\"]<b>[/IF][PREV_PAGE widget=\"nav\"/]|[NEXT_PAGE widget=\"nav\"/][CONTENT]");
    Write("widgets/item.tmpl", "<li[IF name=\"current\"] class=\"here\"[/IF]>[TITLE]</li>");
    Write("widgets/nav.tmpl", "<a [PAGE_URL]>[TITLE]</a>");
  }
  ~MenusUpdate() override { constants::ResetToDefaults(); }

  // The parent folder is made first, and only when rel has one, so that create_directories is not
  // given the empty path of a bare file name.
  void Write(const std::string& rel, const std::string& content) {
    if (fs::path(rel).has_parent_path()) fs::create_directories(fs::path(rel).parent_path());
    testsupport::WriteFile(".", rel, content);
  }
  // The body is a lone x, the last character of each expected string in the test below.
  static std::string doc(const std::string& title, bool draft = false) {
    return "[HEAD title=\"" + title + "\"" + (draft ? " draft=\"true\"" : "") + "/][CONTENT]x[/CONTENT]";
  }

  // Must stand before cd_: members are initialised in the order they are declared, and cd_ takes
  // its path from dir_.
  testsupport::TempDir dir_;
  testsupport::ChDir cd_;
  testsupport::LogCapture log_{5};
  compiler::SiteGraph graph_;
};

TEST_F(MenusUpdate, EveryStepMatchesAFreshFullBuild) {
  Write("pages/docs/a.html", doc("A"));
  Write("pages/docs/c.html", doc("C"));
  Write("pages/index.html", doc("Home"));
  updatetest::RecordedFullBuild(graph_, true, features_);
  struct Step {
    const char* name;
    std::string path, content;  // written; removed when content is empty
    const char* onA;            // what docs/a.html then holds
  } const steps[] = {
      {"a new page between the two", "pages/docs/b.html", doc("B"),
       "<nav><li class=\"here\">A</li><li>B</li><li>C</li></nav>|<a docs/b.html>B</a>x"},
      {"its title changes", "pages/docs/b.html", doc("Bee"),
       "<nav><li class=\"here\">A</li><li>Bee</li><li>C</li></nav>|<a docs/b.html>Bee</a>x"},
      {"it becomes a draft", "pages/docs/b.html", doc("Bee", true),
       "<nav><li class=\"here\">A</li><li>C</li></nav>|<a docs/c.html>C</a>x"},
      {"published again", "pages/docs/b.html", doc("B"),
       "<nav><li class=\"here\">A</li><li>B</li><li>C</li></nav>|<a docs/b.html>B</a>x"},
      {"a page before the first", "pages/docs/0.html", doc("Zero"),
       "<nav><li>Zero</li><li class=\"here\">A</li><li>B</li><li>C</li></nav><a docs/0.html>Zero</a>|"
       "<a docs/b.html>B</a>x"},
      {"that page goes", "pages/docs/0.html", "",
       "<nav><li class=\"here\">A</li><li>B</li><li>C</li></nav>|<a docs/b.html>B</a>x"},
      {"a page of another folder changes nothing here", "pages/other.html", doc("Other"),
       "<nav><li class=\"here\">A</li><li>B</li><li>C</li></nav>|<a docs/b.html>B</a>x"},
      {"the middle page goes", "pages/docs/b.html", "",
       "<nav><li class=\"here\">A</li><li>C</li></nav>|<a docs/c.html>C</a>x"},
  };
  // The steps share graph_ and the source folder, so each starts from what the one before left and
  // their order matters: "published again" needs the draft written just before it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.content.empty()) fs::remove(s.path);
    else Write(s.path, s.content);
    // Only the changed path is handed over, though docs/a.html must change too: in the first step
    // its next link moves from C to B. A failed update ends the test, since the later steps build
    // on this one.
    ASSERT_TRUE(compiler::Update(graph_, {s.path}));
    EXPECT_EQ(testsupport::ReadFile("dist/docs/a.html"), s.onA);
    // Covers the pages that onA does not show, such as docs/c.html, whose previous link moves from
    // A to B in the first step.
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), updatetest::FreshBuild(true, features_)), "");
  }
}

}  // namespace
