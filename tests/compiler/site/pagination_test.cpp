// Pagination of list calls: the part paths and shares, the parts a build
// writes for each length of list (none, exactly one part, one more than a
// part, a list that shrinks), the page variables at the ends, which call
// splits a page, the sitemap's and the feed's view of the parts, and the
// switch off.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/site/pagination.h"
#include "support/workspace.h"

namespace {

using testsupport::Count;
using testsupport::Files;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PartPaths, OutputsCountsAndShares) {
  struct Case {
    const char* base;
    size_t n;
    const char* want;
  } paths[] = {
      {"blog/index.html", 1, "blog/index.html"}, {"blog/index.html", 2, "blog/page/2.html"},
      {"index.html", 3, "page/3.html"},          {"blog.html", 2, "blog/page/2.html"},
      {"a/b/news.html", 12, "a/b/news/page/12.html"}, {"a/index.html", 2, "a/page/2.html"},
  };
  for (const Case& c : paths) EXPECT_EQ(compiler::PartOutput(c.base, c.n), c.want) << c.base << " " << c.n;

  struct Share {
    size_t items, per, n, count, begin, end;
  } shares[] = {
      {0, 10, 1, 1, 0, 0},   {10, 10, 1, 1, 0, 10},  {11, 10, 1, 2, 0, 10}, {11, 10, 2, 2, 10, 11},
      {20, 10, 2, 2, 10, 20}, {21, 10, 3, 3, 20, 21}, {5, 10, 2, 1, 5, 5},   {3, 1, 3, 3, 2, 3},
  };
  for (const Share& s : shares) {
    SCOPED_TRACE(std::to_string(s.items) + " by " + std::to_string(s.per) + " part " + std::to_string(s.n));
    EXPECT_EQ(compiler::PartCount(s.items, s.per), s.count);
    size_t b = 99, e = 99;
    compiler::PartShare(s.items, s.per, s.n, b, e);
    EXPECT_EQ(b, s.begin);
    EXPECT_EQ(e, s.end);
  }
}

class Pagination : public testsupport::Workspace {
 protected:
  Pagination() {
    features_.SiteLists = true;
    features_.SitePagination = true;
    constants::Globals["url"] = "http://example.com/";
  }
  // A blog index listing posts p01 .. pNN, three to a part, with the page
  // variables in the template and a pager widget in the page.
  Files blog(int posts, const std::string& attrs = "per_page=\"3\"") {
    Files f{{"includes/style.css", "p{}"},
            {"templates/base.tmpl", "[PAGE_NUMBER]/[PAGE_COUNT] <[PREV_URL]|[NEXT_URL]> @[PAGE_URL] [CONTENT]"},
            {"widgets/card.tmpl", "[TITLE],"},
            {"widgets/pager.tmpl", "{[PREV_URL]^[NEXT_URL]}"},
            {"pages/blog/index.html",
             "[HEAD title=\"Blog\"/][CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" " + attrs +
                 "/][PAGER/][/CONTENT]"}};
    for (int i = 1; i <= posts; ++i) {
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      f["pages/blog/p" + n + ".html"] = "[HEAD title=\"t" + n + "\"/][CONTENT]x[/CONTENT]";
    }
    return f;
  }
  // The part outputs of blog/ in dist/, page/2.html on.
  std::vector<std::string> parts() {
    std::vector<std::string> out;
    for (int n = 2; n < 10; ++n)
      if (testsupport::Exists(dir_ / ("dist/blog/page/" + std::to_string(n) + ".html")))
        out.push_back("page/" + std::to_string(n) + ".html");
    return out;
  }
};

// Each length of list, built in turn over the same workspace as a full build
// does: the parts written, and part by part the page variables and the share.
TEST_F(Pagination, PartsForEachLengthOfList) {
  struct Case {
    const char* name;
    int posts;
    std::vector<std::string> outputs;  // blog/index.html, then page/2.html ...
  } cases[] = {
      {"no page listed", 0, {"1/1 <|> @blog/index.html {^}"}},
      {"exactly one part", 3,
       {"1/1 <|> @blog/index.html t01,t02,t03,{^}"}},
      {"one more than a part", 4,
       {"1/2 <|blog/page/2.html> @blog/index.html t01,t02,t03,{^blog/page/2.html}",
        "2/2 <blog/index.html|> @blog/page/2.html t04,{blog/index.html^}"}},
      {"three parts", 7,
       {"1/3 <|blog/page/2.html> @blog/index.html t01,t02,t03,{^blog/page/2.html}",
        "2/3 <blog/index.html|blog/page/3.html> @blog/page/2.html t04,t05,t06,{blog/index.html^blog/page/3.html}",
        "3/3 <blog/page/2.html|> @blog/page/3.html t07,{blog/page/2.html^}"}},
      // The full build starts from an empty output folder: the old parts go.
      {"the last part shrinking on removal", 6,
       {"1/2 <|blog/page/2.html> @blog/index.html t01,t02,t03,{^blog/page/2.html}",
        "2/2 <blog/index.html|> @blog/page/2.html t04,t05,t06,{blog/index.html^}"}},
      {"back to one part", 2, {"1/1 <|> @blog/index.html t01,t02,{^}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "pages");
    std::vector<std::string> log = Build(blog(c.posts));
    EXPECT_EQ(Count(log, "ERROR"), 0u) << testing::PrintToString(log);
    EXPECT_EQ(Out("blog/index.html"), c.outputs[0]);
    std::vector<std::string> want;
    for (size_t n = 2; n <= c.outputs.size(); ++n) {
      want.push_back("page/" + std::to_string(n) + ".html");
      EXPECT_EQ(Out("blog/page/" + std::to_string(n) + ".html"), c.outputs[n - 1]);
    }
    EXPECT_EQ(parts(), want);
    if (c.outputs.size() == 1) {
      EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/page"));
    }
  }
}

TEST_F(Pagination, WhichCallSplitsThePage) {
  struct Case {
    const char* name;
    std::string page;      // pages/blog/index.html
    std::string want1, want2;  // its two outputs ("" : no second part)
  } cases[] = {
      // The first per_page call in the text decides the parts; another one
      // shows its share of the same part, empty once its list runs out.
      {"two split calls",
       "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"2\"/];"
       "[PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"4\" order=\"desc\"/][/CONTENT]",
       "1/3 <|blog/page/2.html> @blog/index.html t01,t02,;t05,t04,t03,t02,", "2/3 <blog/index.html|blog/page/3.html> "
                                                                         "@blog/page/2.html t03,t04,;t01,"},
      // A call without per_page lists everything on every part.
      {"a whole list beside a split one",
       "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" limit=\"2\"/];"
       "[PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"3\"/][/CONTENT]",
       "1/2 <|blog/page/2.html> @blog/index.html t01,t02,;t01,t02,t03,",
       "2/2 <blog/index.html|> @blog/page/2.html t01,t02,;t04,t05,"},
      // limit caps the list before it is split.
      {"limit then split", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" limit=\"4\" per_page=\"3\"/][/CONTENT]",
       "1/2 <|blog/page/2.html> @blog/index.html t01,t02,t03,", "2/2 <blog/index.html|> @blog/page/2.html t04,"},
      // A call in error splits nothing and is reported once.
      {"bad per_page", "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"0\"/]x[/CONTENT]",
       "/ <|> @blog/index.html x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = blog(5);
    f["pages/blog/index.html"] = c.page;
    std::filesystem::remove_all(dir_ / "dist");
    std::vector<std::string> log = Build(f);
    EXPECT_EQ(Out("blog/index.html"), c.want1);
    if (c.want2.empty()) {
      EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/page/2.html"));
      EXPECT_EQ(Count(log, "ERROR: Unable to list pages: pages/blog/index.html"), 1u) << testing::PrintToString(log);
    } else {
      EXPECT_EQ(Out("blog/page/2.html"), c.want2);
      EXPECT_EQ(Count(log, "ERROR"), 0u) << testing::PrintToString(log);
    }
  }
}

// A page that is not an index file has its parts in the folder of its name,
// the home page in page/ at the top; while that folder has an index page of
// its own, whose parts those paths are, such a page is not split.
TEST_F(Pagination, PartsOfPagesThatAreNotIndexFiles) {
  Files f = blog(5);
  f.erase("pages/blog/index.html");
  f["pages/blog.html"] = "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"3\"/][/CONTENT]";
  f["pages/index.html"] = "[CONTENT][PAGE_LIST folder=\"blog/\" widget=\"card\" per_page=\"4\"/][/CONTENT]";
  std::vector<std::string> log = Build(f);
  EXPECT_EQ(Out("blog.html"), "1/2 <|blog/page/2.html> @blog.html t01,t02,t03,");
  EXPECT_EQ(Out("blog/page/2.html"), "2/2 <blog.html|> @blog/page/2.html t04,t05,");
  EXPECT_EQ(Out("page/2.html"), "2/2 <index.html|> @page/2.html t05,");
  EXPECT_EQ(Count(log, "WARN"), 0u) << testing::PrintToString(log);

  testsupport::WriteFile(dir_.path(), "pages/blog/index.md", "index");
  features_.SiteMarkdown = true;
  log = Build();
  EXPECT_EQ(Count(log, "WARN: pages/blog.html: warning: not split: its parts would take the paths of those of "
                       "pages/blog/index.md"), 1u) << testing::PrintToString(log);
  // Not split: no part variables, the first share (the index page, untitled, first).
  EXPECT_EQ(Out("blog.html"), "/ <|> @blog.html ,t01,t02,");
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/page"));
}

// The sitemap has every part, in order of address; the feed has each post
// once and no part.
TEST_F(Pagination, SitemapListsEveryPartAndTheFeedNone) {
  features_.SiteSitemap = true;
  features_.SiteFeedFolder = "blog/";
  Files f = blog(7);
  for (auto& [path, text] : f)
    if (path.starts_with("pages/blog/p")) text.insert(text.find("\"/]"), "\" date=\"2024-01-0" + path.substr(13, 1));
  Build(f);
  std::string sitemap = Out("sitemap.xml"), feed = Out("feed.xml");
  size_t index = sitemap.find("<loc>http://example.com/blog/index.html</loc>"),
         p2 = sitemap.find("<loc>http://example.com/blog/page/2.html</loc>"),
         p3 = sitemap.find("<loc>http://example.com/blog/page/3.html</loc>"),
         p01 = sitemap.find("<loc>http://example.com/blog/p01.html</loc>");
  ASSERT_NE(p3, std::string::npos) << sitemap;
  EXPECT_LT(index, p01);
  EXPECT_LT(p01, p2);
  EXPECT_LT(p2, p3);
  EXPECT_FALSE(has(sitemap, "page/4.html"));
  EXPECT_FALSE(has(feed, "page/")) << feed;
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(has(feed, "blog/p0" + std::to_string(i) + ".html")) << i;
}

// A page of the site at a part's path wins: the part is left out with a
// warning, and the sitemap lists the page once.
TEST_F(Pagination, APageAtAPartsPathWins) {
  features_.SiteSitemap = true;
  Files f = blog(7);
  f["pages/blog/page/2.html"] = "[CONTENT]mine[/CONTENT]";
  std::vector<std::string> log = Build(f);
  EXPECT_EQ(Out("blog/page/2.html"), "/ <|> @blog/page/2.html mine");
  EXPECT_EQ(Out("blog/page/3.html"), "3/3 <blog/page/2.html|> @blog/page/3.html t07,{blog/page/2.html^}");
  EXPECT_EQ(Count(log, "WARN: pages/blog/index.html: warning: part 2 not written: pages/blog/page/2.html makes "
                       "dist/blog/page/2.html"), 1u) << testing::PrintToString(log);
  std::string sitemap = Out("sitemap.xml");
  size_t first = sitemap.find("blog/page/2.html");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(sitemap.find("blog/page/2.html", first + 1), std::string::npos) << sitemap;
}

// The strict link check knows the parts: a pager's links to them pass, and a
// link past the last part is reported.
TEST_F(Pagination, LinkCheckKnowsTheParts) {
  features_.SiteStrict = true;
  Files f = blog(4);
  f["widgets/pager.tmpl"] = "<a href=\"/[NEXT_URL]\">next</a><a href=\"/blog/page/3.html\">none</a>";
  f["pages/index.html"] = "[CONTENT]home[/CONTENT]";
  std::vector<std::string> log = Build(f);
  EXPECT_EQ(Count(log, "WARN: pages/blog/index.html: warning: link to blog/page/3.html"), 1u) << testing::PrintToString(log);
  EXPECT_EQ(Count(log, "WARN: pages/blog/index.html: warning: link to blog/page/2.html"), 0u) << testing::PrintToString(log);
  EXPECT_TRUE(testsupport::Exists(dir_ / "dist/blog/page/2.html"));
}

// Without the switch, per_page is any unknown attribute: one page, the whole
// list, no page variables (an unknown placeholder renders empty).
TEST_F(Pagination, OffWithoutTheSwitch) {
  features_.SitePagination = false;
  Build(blog(4));
  EXPECT_EQ(Out("blog/index.html"), "/ <|> @blog/index.html t01,t02,t03,t04,{^}");
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/page"));
}

// A draft is left out of the parts, and a split draft writes no part.
TEST_F(Pagination, DraftsAreNeverCounted) {
  Files f = blog(4);
  f["pages/blog/p02.html"] = "[HEAD title=\"t02\" draft=\"true\"/][CONTENT]x[/CONTENT]";
  Build(f);
  EXPECT_EQ(Out("blog/index.html"), "1/1 <|> @blog/index.html t01,t03,t04,{^}");
  f = blog(4);
  f["pages/blog/index.html"].insert(f["pages/blog/index.html"].find("/]"), " draft=\"true\"");
  std::filesystem::remove_all(dir_ / "dist");
  Build(f);
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/index.html"));
  EXPECT_FALSE(testsupport::Exists(dir_ / "dist/blog/page"));
}

}  // namespace
