// The facts of pages under incremental updates, against fresh full builds of
// the same sources: a weight, a title or a summary edited redoes the lists
// that show them, a new heading redoes the page's table of contents.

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
using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::SnapshotDiff;

class PageFactsUpdate : public ::testing::Test {
 public:
  // The "site" and "watch" switches the builds follow.
  constants::Features features_;

 protected:
  PageFactsUpdate() : cd_(dir_.path()) {
    constants::ResetToDefaults();
    features_.SiteSection = true;
    features_.SiteMarkdown = features_.SiteFrontMatter = features_.SiteLists = true;
    Write("templates/base.tmpl", "[CONTENT]|[TOC]");
    Write("widgets/card.tmpl", "<[TITLE]:[SUMMARY]>");
    Write("pages/docs/index.html",
          "[CONTENT][PAGE_LIST folder=\"docs/\" widget=\"card\" sort=\"weight\"/][/CONTENT]");
    Write("pages/docs/a.md", doc("A", 2, "Alpha."));
    Write("pages/docs/b.md", doc("B", 1, "Beta."));
  }
  ~PageFactsUpdate() override { constants::ResetToDefaults(); }

  static std::string doc(const std::string& title, int weight, const std::string& body) {
    return "---\ntitle: " + title + "\nweight: " + std::to_string(weight) + "\n---\n" + body + "\n";
  }
  void Write(const std::string& rel, const std::string& content) {
    if (fs::path(rel).has_parent_path()) fs::create_directories(fs::path(rel).parent_path());
    testsupport::WriteFile(".", rel, content);
  }

  testsupport::TempDir dir_;
  testsupport::ChDir cd_;
  testsupport::LogCapture log_{5};
  compiler::SiteGraph graph_;
};

TEST_F(PageFactsUpdate, EditsMatchAFreshFullBuild) {
  updatetest::RecordedFullBuild(graph_, false, features_);
  ASSERT_EQ(ReadFile("dist/docs/index.html"), "<B:<p>Beta.</p>><A:<p>Alpha.</p>>|");
  struct Step {
    const char* name;
    std::string path, content;
    std::string list;  // dist/docs/index.html after it
  } const steps[] = {
      {"a weight edited", "pages/docs/a.md", doc("A", 0, "Alpha."), "<A:<p>Alpha.</p>><B:<p>Beta.</p>>|"},
      {"a title edited", "pages/docs/b.md", doc("Bee", 1, "Beta."), "<A:<p>Alpha.</p>><Bee:<p>Beta.</p>>|"},
      {"the body alone edited: a new summary", "pages/docs/a.md", doc("A", 0, "Alpha two."),
       "<A:<p>Alpha two.</p>><Bee:<p>Beta.</p>>|"},
      {"a heading added", "pages/docs/a.md", doc("A", 0, "Alpha two.\n\n## Part"),
       "<A:<p>Alpha two.</p>><Bee:<p>Beta.</p>>|"},
      {"a new page in the menu", "pages/docs/c.md", doc("C", 5, "Gamma."),
       "<A:<p>Alpha two.</p>><Bee:<p>Beta.</p>><C:<p>Gamma.</p>>|"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Write(s.path, s.content);
    ASSERT_TRUE(compiler::Update(graph_, {s.path}));
    EXPECT_EQ(ReadFile("dist/docs/index.html"), s.list);
    EXPECT_EQ(SnapshotDiff(Snapshot("dist"), updatetest::FreshBuild(false, features_)), "");
  }
  EXPECT_EQ(ReadFile("dist/docs/a.html"),
            "<p>Alpha two.</p>\n<h2 id=\"part\">Part</h2>\n|<nav class=\"toc\"><ol><li><a href=\"#part\">Part</a></li>"
            "</ol></nav>");
}

}  // namespace

namespace {

// The index reads pages whole only when a card can show a fact: a card that
// starts to name one under watch must show it as a full build would.
TEST_F(PageFactsUpdate, ACardThatStartsToNameAFact) {
  Write("widgets/card.tmpl", "<[TITLE]>");
  updatetest::RecordedFullBuild(graph_, false, features_);
  ASSERT_EQ(ReadFile("dist/docs/index.html"), "<B><A>|");
  Write("widgets/card.tmpl", "<[TITLE]:[READING_TIME]>");
  ASSERT_TRUE(compiler::Update(graph_, {"widgets/card.tmpl"}));
  EXPECT_EQ(ReadFile("dist/docs/index.html"), "<B:1><A:1>|");
  EXPECT_EQ(SnapshotDiff(Snapshot("dist"), updatetest::FreshBuild(false, features_)), "");
}

}  // namespace
