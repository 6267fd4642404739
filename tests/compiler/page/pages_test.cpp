// Page paths and page loading.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "compiler/page/pages.h"
#include "compiler/page/widgets.h"
#include "constants/constants.h"
#include "support/support.h"

namespace {

TEST(PagePath, CutByTheLengthOfThePagesFolder) {
  struct Case {
    const char* pages;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"pages/", "pages/blog/post.html", "blog/post.html"},
      {"pages", "pages/about.html", "/about.html"},
      {"pages/", "pages/", ""},
      {"pages/", "a.htm", "a.htm"},
      {"src/", "xyz/a.html", "a.html"},
  };
  for (const Case& c : cases) {
    constants::DirPages = c.pages;
    EXPECT_EQ(compiler::getPagePath(c.path), c.want) << c.pages << " " << c.path;
  }
  constants::ResetToDefaults();
}

TEST(NewPage, ShortcodesByNameAndTheFilePathVariable) {
  compiler::Page p;
  EXPECT_TRUE(compiler::NewPage(constants::kNoSections, "pages/a/b.html", "text [X]1[/X] [Y/] [X]2[/X]", p).ok());
  EXPECT_EQ(p.filepath, "a/b.html");
  EXPECT_EQ(p.variables, (std::map<std::string, std::string>{{"file_path", "a/b.html"}}));
  ASSERT_EQ(p.shortcodes.size(), 2u);
  EXPECT_EQ(p.shortcodes.at("X").flattenText(), "2");
  EXPECT_EQ(p.shortcodes.at("Y").file.str(), "pages/a/b.html");
  EXPECT_EQ(p.String(), "Path: a/b.html");

  compiler::Page none;
  EXPECT_TRUE(compiler::NewPage(constants::kNoSections, "pages/n.html", "only text", none).ok());
  EXPECT_TRUE(none.shortcodes.empty());
}

// A block named in capitals with nested widget calls: the lower-cased entry
// holds the expanded text, and expanding it leaves the entry as written with
// its own name and attributes, sharing nothing with the expanded one.
TEST(RenderWidgets, BlockNamedInCapitalsKeepsBothEntriesApart) {
  testsupport::TempDir t;
  testsupport::ChDir cd(t.path());
  constants::ResetToDefaults();
  compiler::FlushWidgetCache();
  testsupport::WriteTree(t.path(), {{"widgets/outer.tmpl", "<o>[CONTENT]</o>"}, {"widgets/inner.tmpl", "<i>[V]</i>"}});
  compiler::Page p;
  ASSERT_TRUE(compiler::NewPage(constants::kNoSections,
      "pages/p.html", "[HEAD title=\"t\"/][MAIN k=\"v\"]a[OUTER]b[INNER v=\"1\"/]c[/OUTER]d[/MAIN]", p).ok());
  p.RenderWidgets();
  ASSERT_EQ(p.shortcodes.size(), 4u);
  const compiler::Shortcode& lower = p.shortcodes.at("main");
  const compiler::Shortcode& written = p.shortcodes.at("MAIN");
  EXPECT_EQ(lower.flattenText(), "a<o>b<i>1</i>c</o>d");
  EXPECT_EQ(lower.name, "MAIN");
  EXPECT_EQ(written.name, "MAIN");
  EXPECT_EQ(written.attributes, lower.attributes);
  EXPECT_EQ(written.attributes.at("k"), "v");
  // The entry as written gave its content over: nothing nested is reachable
  // from both entries, so neither can change the other.
  EXPECT_TRUE(written.content.empty());
  for (const compiler::ContentNode& n : lower.content) EXPECT_TRUE(n.IsText());
  EXPECT_EQ(p.shortcodes.at("head").attributes.at("title"), "t");
  EXPECT_EQ(p.shortcodes.at("HEAD").attributes.at("title"), "t");
}

// A copy of a shortcode owns its nested shortcodes: changing them through
// the copy leaves the original as it was, at any depth.
TEST(Shortcode, CopyOwnsNestedShortcodes) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[N]";
  std::string src = "[A]x" + deep + "y";
  for (int i = 0; i < 100000; ++i) src += "[/N]";
  src += "[/A]";
  compiler::Page p;
  ASSERT_TRUE(compiler::NewPage(constants::kNoSections, "pages/p.html", src, p).ok());
  compiler::Shortcode copy = p.shortcodes.at("A");
  copy.content[1].Shortcode().name = "C";
  copy.content[1].Shortcode().content.clear();
  EXPECT_EQ(p.shortcodes.at("A").content[1].Shortcode().name, "N");
  EXPECT_EQ(p.shortcodes.at("A").flattenText(), "xy");
  EXPECT_EQ(copy.flattenText(), "x");
}

// A folder this worker made earlier in the build and that has gone since is
// made again, and the page still gets the permission bits asked for.
TEST(Render, FolderGoneSinceTheWorkerMadeItIsMadeAgain) {
  testsupport::TempDir t;
  testsupport::ChDir cd(t.path());
  constants::ResetToDefaults();
  testsupport::WriteTree(t.path(), {{"templates/base.tmpl", "<[CONTENT]>"}});
  compiler::Page p;
  ASSERT_TRUE(compiler::NewPage(constants::kNoSections, "pages/sub/a.html", "[CONTENT]a[/CONTENT]", p).ok());
  compiler::RenderTarget to;
  to.outDir = "out/";
  to.mode = 0640;
  compiler::OutputFolders folders;
  folders.made.insert("out/sub");  // made, as far as the worker knows
  p.RenderWidgets();
  p.Render(to, &folders);
  EXPECT_EQ(testsupport::ReadFile(t / "out/sub/a.html"), "<a>");
  struct stat st;
  ASSERT_EQ(::stat((t / "out/sub/a.html").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

}  // namespace
