// Page paths and page loading.

#include <gtest/gtest.h>

#include "compiler/pages.h"
#include "constants/constants.h"

namespace {

// Checks how a page path is cut, what NewPage stores for a page, and what RenderWidgets adds to
// it. A page must be loaded by NewPage, whose result is false on success, before its widgets are
// rendered.
TEST(PagePath, CutByTheLengthOfThePagesFolder) {
  struct Case {
    const char* pages;
    const char* path;
    const char* want;
  };
  // Only the folder's length matters, not its name: "src/" takes four characters off "xyz/a.html".
  // A path shorter than the folder, such as "a.htm", stays whole.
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
  // DirPages is global, so the last case's folder would otherwise leak into later tests.
  constants::ResetToDefaults();
}

TEST(NewPage, ShortcodesByNameAndTheFilePathVariable) {
  compiler::Page p;
  EXPECT_FALSE(compiler::NewPage("pages/a/b.html", "text [X]1[/X] [Y/] [X]2[/X]", p));
  EXPECT_EQ(p.filepath, "a/b.html");
  EXPECT_EQ(p.variables, (std::map<std::string, std::string>{{"file_path", "a/b.html"}}));
  ASSERT_EQ(p.shortcodes.size(), 2u);
  EXPECT_EQ(p.shortcodes.at("X").flattenText(), "2");
  EXPECT_EQ(p.shortcodes.at("Y").file.str(), "pages/a/b.html");
  EXPECT_EQ(p.String(), "Path: a/b.html");

  compiler::Page none;
  EXPECT_FALSE(compiler::NewPage("pages/n.html", "only text", none));
  EXPECT_TRUE(none.shortcodes.empty());
}

TEST(RenderWidgets, KeepsTheBlockAsWrittenAndAddsItLowerCased) {
  compiler::Page p;
  ASSERT_FALSE(compiler::NewPage("pages/p.html", "[HEAD title=\"t\"/][CONTENT]a[/CONTENT]", p));
  p.RenderWidgets();
  // HEAD and CONTENT as written, plus head and content.
  EXPECT_EQ(p.shortcodes.size(), 4u);
  EXPECT_EQ(p.shortcodes.at("content").flattenText(), "a");
  EXPECT_EQ(p.shortcodes.at("CONTENT").flattenText(), "a");
  EXPECT_EQ(p.shortcodes.at("head").attributes.at("title"), "t");
}

}  // namespace
